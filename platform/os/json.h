// The one place that reads and writes JSON.
//
// jsoncpp throws on a document nested too deeply and on a value of an unexpected type. Files and
// backend values are outside input, and most of their readers report by result code; so nothing
// here throws, and what is damaged reads as absent.

#pragma once

#include <json/value.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zarvtarnwell {

// The one JSON document that is all of `text`, or nothing. Comments and white space may stand
// around it; anything else after it (a second document, say) is refused, and so is a string that
// holds a control character unescaped.
std::optional<Json::Value> ParseJson(std::string_view text);

// The document in a file; nothing if the file cannot be read or parsed.
std::optional<Json::Value> ReadJsonFile(const std::string& path);

// A member of `object`; null if it is missing or `object` is no object.
const Json::Value& JsonMember(const Json::Value& object, std::string_view name);

// A member's value; nothing if it is missing, of another type or out of range.
std::optional<std::string> JsonString(const Json::Value& object, std::string_view name);
std::optional<bool> JsonBool(const Json::Value& object, std::string_view name);
std::optional<int> JsonInt(const Json::Value& object, std::string_view name);
std::optional<unsigned int> JsonUInt(const Json::Value& object, std::string_view name);
std::optional<int64_t> JsonInt64(const Json::Value& object, std::string_view name);

// A document on one line, or indented for people; members in name order, a line break at the end.
// Texts are written byte for byte, so one that is not UTF-8 still reads back as it was.
std::string CompactJson(const Json::Value& document);
std::string StyledJson(const Json::Value& document);

}  // namespace zarvtarnwell
