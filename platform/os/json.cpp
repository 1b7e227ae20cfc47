#include <zarvtarnwell/platform/os/json.h>

#include <zarvtarnwell/platform/os/file.h>

#include <json/reader.h>
#include <json/writer.h>

#include <memory>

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

// Whether a text holds a line break or another control character inside a string, which JSON
// allows only escaped. The parser would take it, and a name would hold a line break.
bool HasRawControlInString(std::string_view text) {
  enum { kValue, kString, kLineComment, kBlockComment } state = kValue;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    switch (state) {
      case kValue:
        if (c == '"') state = kString;
        if (c == '/' && next == '/') state = kLineComment;
        if (c == '/' && next == '*') {
          state = kBlockComment;
          ++i;
        }
        break;
      case kString:
        if (static_cast<unsigned char>(c) < 0x20) return true;
        if (c == '\\') ++i;
        if (c == '"') state = kValue;
        break;
      case kLineComment:
        if (c == '\n') state = kValue;
        break;
      case kBlockComment:
        if (c == '*' && next == '/') {
          state = kValue;
          ++i;
        }
        break;
    }
  }
  return false;
}

}  // namespace

std::optional<Json::Value> ParseJson(std::string_view text) {
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  // One document, with nothing after it but blanks and comments: the rest of a file would
  // otherwise be dropped unseen.
  builder["failIfExtra"] = true;
  builder["allowTrailingCommas"] = false;
  builder["skipBom"] = false;
  try {
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value document;
    if (reader->parse(text.data(), text.data() + text.size(), &document, nullptr) &&
        !HasRawControlInString(text)) {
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
