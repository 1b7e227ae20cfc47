#include <zarvtarnwell/core/json.h>

#include <iterator>

namespace zarvtarnwell {
namespace {

const char* TypeName(Json::ValueType type) {
  // In the order of Json::ValueType.
  constexpr const char* kNames[] = {"null",   "int",     "uint",  "real",
                                    "string", "boolean", "array", "object"};
  return static_cast<size_t>(type) < std::size(kNames) ? kNames[type] : "unknown";
}

}  // namespace

std::string JsonParseErrorString(JsonParseError::ErrorCode code, const std::string& property,
                                 Json::ValueType type) {
  const std::string head = "json parse error [" + std::to_string(static_cast<int>(code)) + "]: ";
  switch (code) {
    case JsonParseError::ErrorCode::kNotExist:
      return head + "property " + property + " does not exist";
    case JsonParseError::ErrorCode::kWrongType:
      return head + "property " + property + " is not " + TypeName(type);
    case JsonParseError::ErrorCode::kInvalid:
      return head + "property " + property + " is invalid";
  }
  return head;
}

JsonParseError::JsonParseError(ErrorCode code, const std::string& property, Json::ValueType type)
    : std::invalid_argument(JsonParseErrorString(code, property, type)),
      code(code),
      property(property),
      type(type) {}

JsonParseError::~JsonParseError() = default;

JsonParseError JsonParseError::NotExist(const std::string& property) {
  return {ErrorCode::kNotExist, property, Json::nullValue};
}

JsonParseError JsonParseError::WrongType(const std::string& property, Json::ValueType expected) {
  return {ErrorCode::kWrongType, property, expected};
}

JsonParseError JsonParseError::Invalid(const std::string& property) {
  return {ErrorCode::kInvalid, property, Json::nullValue};
}

void JsonValidator::Validate(const Json::Value& value, const JsonSchema& schema) const {
  for (const auto& [name, expected] : schema.GetSchema()) {
    if (!value.isObject() || !value.isMember(name)) throw JsonParseError::NotExist(name);
    const Json::Value& member = value[name];
    if (member.type() != expected.type) throw JsonParseError::WrongType(name, expected.type);

    if (!expected.schema) continue;
    if (member.isObject()) Validate(member, *expected.schema);
    if (member.isArray() && !member.empty()) Validate(member[0], *expected.schema);
  }
}

}  // namespace zarvtarnwell
