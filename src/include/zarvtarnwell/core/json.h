// Checks the structure of a JSON document that a caller sent.

#pragma once

#include <json/value.h>

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

namespace zarvtarnwell {

class JsonSchema;

// The type a member must have. `schema`, if there is one, describes an object member or the
// elements of an array member.
struct JsonSchemaValue {
  Json::ValueType type = Json::nullValue;
  std::shared_ptr<JsonSchema> schema = {};
};

// The members an object must have, by name. It may have others.
class JsonSchema {
 public:
  using Members = std::map<std::string, JsonSchemaValue>;

  explicit JsonSchema(const Members& members) : members_(members) {}

  Members GetSchema() const { return members_; }
  bool Empty() const { return members_.empty(); }

 private:
  Members members_;
};

// The first violation of a schema. It is not logged.
class JsonParseError : public std::invalid_argument {
 public:
  enum class ErrorCode : int32_t { kNotExist = 0, kWrongType = 1, kInvalid = 2 };

  JsonParseError(ErrorCode code, const std::string& property, Json::ValueType type);
  ~JsonParseError() override;

  static JsonParseError NotExist(const std::string& property);
  static JsonParseError WrongType(const std::string& property, Json::ValueType expected);
  static JsonParseError Invalid(const std::string& property);

  ErrorCode code;
  std::string property;
  // The expected type, for kWrongType.
  Json::ValueType type;
};

// The message of such an error: "json parse error [1]: property a is not string".
std::string JsonParseErrorString(JsonParseError::ErrorCode code, const std::string& property,
                                 Json::ValueType type);

class JsonValidator {
 public:
  // Throws JsonParseError for the first member, in name order, that is missing or of another type.
  // Types are exact: an int is no uint and no real. Of an array only the first element is checked.
  // A value that is no object has no members.
  void Validate(const Json::Value& value, const JsonSchema& schema) const;
};

}  // namespace zarvtarnwell
