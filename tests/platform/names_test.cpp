/*
 * Checks account lookup, group listing and the conversion of internationalised domains through
 * calls that return 0 or -1 and fill an out parameter. The accounts come from the sandbox, some of
 * them added by the test itself, and lookups ignore case. The domain spellings work as pairs,
 * tried in both directions.
 */
#include <zarvtarnwell/platform/os/error.h>
#include <zarvtarnwell/platform/os/user.h>
#include <zarvtarnwell/platform/package/eai.h>

#include <gmock/gmock.h>

#include "support/sandbox.h"

namespace {

using namespace sandbox;
using namespace ZARV::ORVEXA_SERVER;

TEST(Accounts, NameIsFoundInAnyCaseAndTheExactOneWins) {
  AddUser({.name = "Alice"});
  std::string name;
  for (const auto& [asked, found] : {std::pair{"BOB", "bob"}, {"Alice", "Alice"}}) {
    EXPECT_EQ(WLIBUserRealNameGet(asked, name), 0);
    EXPECT_EQ(name, found);
  }
  EXPECT_EQ(WLIBUserRealNameGet("nosuchuser", name), -1);
  EXPECT_EQ(WLIBCErrGet(), kErrNoSuchUser);
}

TEST(Accounts, LargeGroupListsItsPrimaryMembersToo) {
  std::vector<std::string> expected;
  for (int i = 0; i < 2000; ++i) expected.push_back("member" + std::to_string(i));
  const gid_t gid = AddGroup("Large", expected);
  AddUser({.name = "member7", .gid = gid});
  // Not among the listed names, so it is found by its primary gid alone and comes last. member7 is
  // both listed and primary and must still appear once, which makes 2001 names.
  AddUser({.name = "primary", .gid = gid});
  expected.push_back("primary");

  std::vector<std::string> members;
  ASSERT_EQ(ZARVGroupListMember("large", members), 0);
  EXPECT_EQ(members, expected);
}

TEST(Eai, ConvertsDomainsAndNothingElse) {
  const std::pair<std::string, std::string> spellings[] = {
      {"bücher.example", "xn--bcher-kva.example"},
      {"*.bücher.Example", "*.xn--bcher-kva.Example"},
      {"jörg@bücher.example xn--a@b.c", "jörg@xn--bcher-kva.example xn--a@b.c"},
  };
  std::string out;
  for (const auto& [utf8, punycode] : spellings) {
    EXPECT_EQ(ConvertToPunycode(utf8, out) == 0 ? out : "failed", punycode);
    EXPECT_EQ(ConvertToUTF8(punycode, out) == 0 ? out : "failed", utf8);
    EXPECT_EQ(ConvertToPunycodeOrUTF8(utf8, out) == 0 ? out : "failed", punycode);
    // The combined call picks its direction from the input. In the third pair xn--a is a local
    // part, so it stays as it is both ways.
    EXPECT_EQ(ConvertToPunycodeOrUTF8(punycode, out) == 0 ? out : "failed", utf8);
  }
  EXPECT_EQ(ConvertToPunycodeOrUTF8("plain.example", out), -1);
  EXPECT_EQ(ConvertToPunycode("\xff.example", out), -1);
}

}  // namespace
