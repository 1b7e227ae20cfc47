#include <zarvtarnwell/core/json.h>
#include <zarvtarnwell/platform/os/json.h>

#include <gtest/gtest.h>

namespace {

using namespace zarvtarnwell;

TEST(JsonSchema, FirstViolationIsThrown) {
  const auto x = std::make_shared<JsonSchema>(JsonSchema::Members{{"x", {Json::intValue}}});
  const JsonSchema schema({{"list", {Json::arrayValue, x}}, {"o", {Json::objectValue, x}}});
  const std::pair<const char*, const char*> cases[] = {
      {R"({"list": [], "o": {"x": 1}, "other": 1})", "passes"},
      {R"({"list": [{"x": 1}, {"y": 1}], "o": {"x": 1}})", "passes"},
      {R"({"list": [7]})", "json parse error [0]: property x does not exist"},
      {R"({"list": [], "o": {"x": 1.0}})", "json parse error [1]: property x is not int"},
      {R"({"list": {}})", "json parse error [1]: property list is not array"},
      {R"([])", "json parse error [0]: property list does not exist"},
  };
  for (const auto& [document, expected] : cases) {
    std::string outcome = "passes";
    try {
      JsonValidator().Validate(ParseJson(document).value(), schema);
    } catch (const JsonParseError& error) {
      outcome = error.what();
    }
    EXPECT_EQ(outcome, expected) << document;
  }
  EXPECT_STREQ(JsonParseError::Invalid("p").what(), "json parse error [2]: property p is invalid");
}

TEST(JsonReader, DamageReadsAsAbsent) {
  EXPECT_FALSE(ParseJson(R"({"a": )"));
  EXPECT_FALSE(ParseJson(std::string(100000, '[')));
  const Json::Value document = ParseJson(R"({"n": 4294967296, "s": "1", "list": []})").value();
  EXPECT_EQ(JsonInt64(document, "n"), 4294967296);
  EXPECT_FALSE(JsonInt(document, "n") || JsonInt(document, "s") || JsonString(document, "n"));
  EXPECT_FALSE(JsonBool(document["list"], "a"));
}

TEST(JsonWriter, AnyBytesReadBackFromOneLine) {
  const std::string bytes("é\xff\n\0\"", 6);
  Json::Value document;
  document["b"] = bytes;
  document["a"] = 1;
  const std::string text = CompactJson(document);
  EXPECT_EQ(text, "{\"a\":1,\"b\":\"é\xff\\n\\u0000\\\"\"}\n");
  EXPECT_EQ(JsonString(ParseJson(text).value(), "b"), bytes);
}

}  // namespace
