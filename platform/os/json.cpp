#include <zarvtarnwell/platform/os/json.h>

#include <zarvtarnwell/platform/os/file.h>

#include <json/reader.h>
#include <json/writer.h>

namespace zarvtarnwell {
namespace {

template <class T>
std::optional<T> MemberAs(const Json::Value& object, std::string_view name) {
  const Json::Value& member = JsonMember(object, name);
  if (!member.is<T>()) return std::nullopt;
  return member.as<T>();
}

std::string WriteJson(const Json::Value& document, const char* indentation) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = indentation;
  builder["commentStyle"] = "None";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, document) + "\n";
}

}  // namespace

std::optional<Json::Value> ParseJson(std::string_view text) {
  try {
    Json::Value document;
    if (Json::Reader().parse(text.data(), text.data() + text.size(), document, false)) {
      return document;
    }
  } catch (const Json::Exception&) {
    // Nested too deeply: as damaged as any other text that does not parse.
  }
  return std::nullopt;
}

std::optional<Json::Value> ReadJsonFile(const std::string& path) {
  const std::optional<std::string> text = ReadWholeFile(path);
  return text ? ParseJson(*text) : std::nullopt;
}

const Json::Value& JsonMember(const Json::Value& object, std::string_view name) {
  const Json::Value* member =
      object.isObject() ? object.find(name.data(), name.data() + name.size()) : nullptr;
  return member ? *member : Json::Value::nullSingleton();
}

std::optional<std::string> JsonString(const Json::Value& object, std::string_view name) {
  return MemberAs<std::string>(object, name);
}

std::optional<bool> JsonBool(const Json::Value& object, std::string_view name) {
  return MemberAs<bool>(object, name);
}

std::optional<int> JsonInt(const Json::Value& object, std::string_view name) {
  return MemberAs<int>(object, name);
}

std::optional<unsigned int> JsonUInt(const Json::Value& object, std::string_view name) {
  return MemberAs<unsigned int>(object, name);
}

std::optional<int64_t> JsonInt64(const Json::Value& object, std::string_view name) {
  return MemberAs<int64_t>(object, name);
}

std::string CompactJson(const Json::Value& document) { return WriteJson(document, ""); }

std::string StyledJson(const Json::Value& document) { return WriteJson(document, "   "); }

}  // namespace zarvtarnwell
