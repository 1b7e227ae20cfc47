#include <zarvtarnwell/core/utils/net.h>
#include <zarvtarnwell/core/utils/text.h>

#include <gmock/gmock.h>

#include "support/sandbox.h"

namespace {

using testing::ElementsAre;
using Texts = std::vector<std::string>;

TEST(Text, SplittingTreatsEmptyPiecesAsStoredFormatsExpect) {
  EXPECT_THAT(StringSplit(", a, b,, c, ", ", "), ElementsAre("a", "b,", "c"));
  EXPECT_THAT(StringSplit("", ","), ElementsAre());
  EXPECT_THAT(StringSplit("ab", ""), ElementsAre("ab"));
  EXPECT_EQ(StringJoin(Texts{"", "a", ""}, ","), ",a,");

  const struct {
    const char* text;
    bool trim, compress;
    Texts pieces;
  } cases[] = {
      {"\t a  b\n", true, false, {"a", "", "b"}},
      {" a ,b ", true, true, {"a", "b"}},
      {",,a,", false, true, {"", "a", ""}},
      {"", false, false, {""}},
  };
  Texts pieces = {"stale"};
  for (const auto& c : cases) {
    ASSERT_TRUE(stringSplit(pieces, c.text, " ,", c.trim, c.compress));
    EXPECT_EQ(pieces, c.pieces) << c.text;
  }
  EXPECT_TRUE(isContainID("1 2 3\n", "3"));
  EXPECT_FALSE(isContainID("12 3", "2"));

  char line[] = " a\t\tb  c\r\n";
  WLIBSZLIST words;
  EXPECT_EQ(ParseReadLine(line, &words), 0);
  EXPECT_THAT(words, ElementsAre("a", "b", "c"));
}

TEST(Text, TrimmingReplacingAndEscaping) {
  for (auto [text, trimmed] :
       {std::pair<std::string, std::string>{"  x  \n\n", "x  "}, {"   ", ""}, {"\tx\n ", "\tx"}}) {
    EXPECT_EQ(Trim(text), trimmed);
  }
  std::string text = "aa";
  StrReplace(text, "a", "aa");
  StrReplace(text, "", "x");
  EXPECT_EQ(text, "aaaa");

  char small[4];
  ReplaceTabToSpace("a\tbcd", small, sizeof small);
  EXPECT_STREQ(small, "a b");
  EXPECT_EQ(HtmlStrEscape("<\"&'>"), "&lt;&quot;&amp;'&gt;");
  EXPECT_EQ(StripInvalidEaiChars("<jö rg@a.b>\n"), "jörg@a.b");
  EXPECT_THAT(genRandomString(10, true), testing::MatchesRegex("[0-9A-Za-z]{10}"));
  EXPECT_EQ(genRandomString(-1, false), "");

  unsigned long number = 1;
  EXPECT_TRUE(ParseUnsignedLong("", number) && number == 0);
  EXPECT_FALSE(ParseUnsignedLong("12 ", number));
}

TEST(Text, Utf8IsStrict) {
  EXPECT_TRUE(checkValidUtf8("é\xf4\x8f\xbf\xbf"));
  EXPECT_TRUE(checkValidUtf8(std::string("abc\0\xff", 5)));
  for (const char* bad : {"\xc0\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82", "\x80"}) {
    EXPECT_FALSE(checkValidUtf8(bad));
    EXPECT_EQ(UnicodeUtf8UpperCase(std::string("a") + bad), std::string("a") + bad);
  }
  EXPECT_EQ(UnicodeUtf8UpperCase("jörg"), "JÖRG");
}

TEST(Net, AddressSplitsAtItsLastAt) {
  EXPECT_EQ(ConvertStringToAddress("a@b@c").local_part, "a@b");
  EXPECT_EQ(ConvertStringToAddress("example").domain, "example");
  for (const char* text : {"a@b@c", "example", "a@"}) {
    EXPECT_EQ(ConvertAddressToString(ConvertStringToAddress(text)), text);
  }
}

TEST(Net, PatternBecomesItsNetworkOrIsRefused) {
  const std::pair<const char*, const char*> networks[] = {
      {"192.168.1.77/27", "192.168.1.64/27"},
      {"10.1.2.3/255.255.0.0", "10.1.0.0/16"},
      {"10.1.2.3/32", "10.1.2.3/32"},
      {"10.1.2.3/", "10.1.2.3"},
      {"fe80::1/64", "fe80::/64"},
      {"FE80::1", "FE80::1"},
  };
  for (const auto& [pattern, network] : networks) {
    std::string out;
    EXPECT_EQ(convertToCIDR(pattern, out), 0);
    EXPECT_EQ(out, network);
  }

  const std::pair<const char*, const char*> refusals[] = {
      {"10.0.0.1/33", "CIDR prefix is too large: 33"},
      {"10.0.0.1/4294967297", "CIDR prefix is too large: 2147483647"},
      {"10.0.0.1/0", "Invalid mask: '0'"},
      {"10.0.0.1/0.0.0.0", "Invalid mask: '0.0.0.0'"},
      {"10.0.0.1/255.0.255.0", "Failed to get cidr prefix for '255.0.255.0'"},
      {"1.2.3.4/8/9", "Invalid pattern: '1.2.3.4/8/9'"},
      {"300.1.1.1/8", "Invalid ip for pattern: '300.1.1.1'"},
  };
  for (const auto& [pattern, message] : refusals) {
    std::string out = "unchanged";
    EXPECT_EQ(convertToCIDR(pattern, out), -1);
    EXPECT_EQ(out, "unchanged");
    EXPECT_TRUE(sandbox::Logged(message)) << message;
  }
}

}  // namespace
