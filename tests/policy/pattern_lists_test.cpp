/*
 * Tests two kinds of pattern lists kept in SQLite files: GlobalAccess with its blacklist and
 * whitelist, and DKIMSignWhitelist. In both, Add stores a pattern unchecked while Set refuses a
 * bad one, so the tests plant bad entries with Add. A search with conversion drops the entries it
 * cannot convert, but its return value still counts them. Unlike a failure of the database, a
 * failure to send does not make a change fail here.
 */
#include <zarvtarnwell/policy/dkim_sign_whitelist.h>
#include <zarvtarnwell/policy/global_access.h>

#include "common.h"

namespace {

const std::string kGlobalDb = kEtc + "global_access_list.db";
const std::string kDkimDb = kEtc + "dkim_sign_whitelist.db";

GlobalAccessItem Entry(int id, bool enabled, int type, const std::string& pattern) {
  return {id, enabled, GlobalAccessType(type), "note", pattern, GlobalAccessAction(7)};
}

TEST(GlobalLists, EntriesAreNumberedCheckedAndKeptApart) {
  const AsPackageUser package_user;
  GlobalAccess lists;
  EXPECT_EQ(lists.AddBlacklist(Entry(50, true, 2, "unchecked")), 0);
  EXPECT_EQ(lists.AddBlacklist(Entry(50, true, 1, "deleted")), 0);
  EXPECT_EQ(lists.DeleteBlacklist(2), 0);
  // The numbers passed in are ignored: the entries got 1 and 2, and since 2 was deleted, this one
  // gets 2 again.
  EXPECT_EQ(lists.AddBlacklist(Entry(50, true, 1, "second")), 0);
  EXPECT_EQ(lists.AddWhitelist(Entry(50, true, 8, "white.test")), 0);
  EXPECT_EQ(lists.SetBlacklist(Entry(1, false, 2, "unchecked")), -1);
  EXPECT_EQ(lists.SetBlacklist(Entry(1, false, 2, "10.1.2.3/24")), 0);
  EXPECT_EQ(lists.SetWhitelist(Entry(9, false, 1, "absent")), 0);
  // Neither SQL text around a list's name, nor a real table that is no list, nor null may pass as
  // the table.
  for (const char* table : {"blacklist WHERE 1 OR ? --", "sqlite_master", (const char*)nullptr}) {
    std::vector<GlobalAccessItem> items;
    EXPECT_EQ(lists.Delete(table, 1), -1);
    EXPECT_EQ(lists.Search(table, 0, -1, -1, kGlobalAccessAnyType, "", items, false, false), -1);
  }
  EXPECT_EQ(Sql(kGlobalDb, "SELECT * FROM blacklist; SELECT * FROM whitelist;"),
            "1|0|2|note|10.1.2.3/24|7\n2|1|1|note|second|7\n1|1|8|note|white.test|7");
}

TEST(GlobalLists, SearchFiltersPagesAndConverts) {
  GlobalAccess lists;
  for (const auto& entry : {Entry(0, true, 2, "10.1.2.3/24"), Entry(0, true, 2, "bad"),
                            Entry(0, false, 8, "bücher.test"), Entry(0, true, 3, "odd type")}) {
    ASSERT_EQ(lists.AddWhitelist(entry), 0);
  }
  // count is the number of matches before paging and conversion; patterns is what the search hands
  // back. In the first case all 4 match, offset 3 has no effect because the limit is -1, and
  // conversion drops bad, which leaves 3. The mask 1 | 2 takes entries of type 1 or type 2 but not
  // the one of type 3, whereas 0x1f takes that one too.
  const struct {
    int offset, limit, enabled, types;
    std::string keyword;
    bool convert;
    int count;
    std::vector<std::string> patterns;
  } kCases[] = {
      {3, -1, -1, 0x1f, "", true, 4, {"10.1.2.0/24", "xn--bcher-kva.test", "odd type"}},
      {1, 1, -1, 0x1f, "NOTE", false, 4, {"bad"}},
      {0, 0, 1, 0x1f, "", false, 3, {}},
      {0, 9, 0, 0x1f, "", false, 1, {"bücher.test"}},
      {0, 9, -1, 1 | 2, "", false, 2, {"10.1.2.3/24", "bad"}},
      {0, 9, 1, 2 | 8, "b", false, 1, {"bad"}},
      {0, 9, -1, 0, "", false, 0, {}},
  };
  // One vector serves all cases, so a search has to replace what the previous one left, even when
  // it finds nothing.
  std::vector<GlobalAccessItem> items;
  for (const auto& c : kCases) {
    SCOPED_TRACE(&c - kCases);
    EXPECT_EQ(lists.SearchWhitelist(c.offset, c.limit, c.enabled, GlobalAccessType(c.types),
                                    c.keyword, items, c.convert, c.convert),
              c.count);
    EXPECT_THAT(Each(items, &GlobalAccessItem::pattern), ElementsAreArray(c.patterns));
  }
}

TEST(DkimWhitelist, ChecksPatternsWhenChangedAndWhenConverted) {
  DKIMSignWhitelist list;
  for (const char* pattern : {"first", "bad", "10.0.0.1", "deleted"}) {
    ASSERT_EQ(list.Add({0, true, "note", pattern}), 0);
  }
  // Even the text already stored is refused when it comes through Set.
  EXPECT_EQ(list.Set({2, true, "note", "bad"}), -1);
  EXPECT_EQ(list.Set({1, false, "lan", "192.168.1.7/255.255.255.0"}), 0);
  EXPECT_EQ(list.Delete(4), 0);

  std::vector<DKIMSignWhitelistItem> items;
  const auto patterns = [&] { return Each(items, &DKIMSignWhitelistItem::pattern); };
  EXPECT_EQ(list.Search(0, -1, -1, "", items, true), 3);
  EXPECT_THAT(patterns(), ElementsAre("192.168.1.0/24", "10.0.0.1"));
  EXPECT_EQ(list.Search(1, -1, 1, "", items, false), 2);
  EXPECT_THAT(patterns(), ElementsAre("10.0.0.1"));
  EXPECT_EQ(list.Search(0, 9, 0, "LAN", items, false), 1);
  EXPECT_THAT(patterns(), ElementsAre("192.168.1.7/255.255.255.0"));
}

TEST(PatternLists, TextAfterTheMaskWidensNoNetwork) {
  // Each would be read as 0.0.0.0/2 or 0.0.0.0/8 by a reader that stops at the first non-digit.
  const std::vector<std::string> kWidening = {"10.1.2.3/2 4", "10.1.2.3/24junk", "10.1.2.3/ 8",
                                              "10.1.2.3/+8"};
  GlobalAccess lists;
  DKIMSignWhitelist dkim;
  ASSERT_EQ(lists.AddWhitelist(Entry(0, true, 2, "10.9.9.9/16")), 0);
  ASSERT_EQ(dkim.Add({0, true, "note", "10.9.9.9/16"}), 0);
  for (const std::string& pattern : kWidening) {
    SCOPED_TRACE(pattern);
    EXPECT_EQ(lists.SetWhitelist(Entry(1, true, 2, pattern)), -1);
    EXPECT_EQ(dkim.Set({1, true, "note", pattern}), -1);
    // Stored by a road that does not check.
    ASSERT_EQ(lists.AddWhitelist(Entry(0, true, 2, pattern)), 0);
    ASSERT_EQ(dkim.Add({0, true, "note", pattern}), 0);
  }
  std::vector<GlobalAccessItem> entries;
  // One good entry and four planted ones make 5, and conversion leaves the good one. This also
  // shows that the refused Set calls did not touch entry 1.
  ASSERT_EQ(lists.SearchWhitelist(0, -1, -1, kGlobalAccessAnyType, "", entries, true, false), 5);
  EXPECT_THAT(Each(entries, &GlobalAccessItem::pattern), ElementsAre("10.9.0.0/16"));
  std::vector<DKIMSignWhitelistItem> items;
  ASSERT_EQ(dkim.Search(0, -1, -1, "", items, true), 5);
  EXPECT_THAT(Each(items, &DKIMSignWhitelistItem::pattern), ElementsAre("10.9.0.0/16"));
  EXPECT_TRUE(Logged("Invalid CIDR pattern: '10.1.2.3/2 4'"));
}

TEST(PatternLists, AwkwardTextsRoundTrip) {
  GlobalAccess lists;
  DKIMSignWhitelist dkim;
  for (const std::string& text : kAwkwardTexts) {
    std::vector<GlobalAccessItem> entries;
    ASSERT_EQ(lists.AddBlacklist(Entry(0, true, 1, text)), 0);
    // The text is also the keyword, so % and _ in it must be taken literally.
    ASSERT_EQ(lists.SearchBlacklist(0, 9, 1, kGlobalAccessAnyType, text, entries, true, true), 1);
    EXPECT_EQ(entries[0].pattern, text);
    std::vector<DKIMSignWhitelistItem> items;
    ASSERT_EQ(dkim.Add({0, true, text, "::1"}), 0);
    ASSERT_EQ(dkim.Search(0, 9, 1, text, items, true), 1);
    EXPECT_EQ(items[0].description, text);
  }
}

// There is no cluster here, so every attempt to send shows in the log.
TEST(PatternLists, OnlyAChangeIsSent) {
  {
    GlobalAccess unsynced;
    unsynced.SetSyncFlag(false);
    EXPECT_EQ(unsynced.DeleteBlacklist(1), 0);
    EXPECT_EQ(GlobalAccess().ConnectDB(), 0);
    EXPECT_EQ(DKIMSignWhitelist().Set({1, true, "", "bad"}), -1);
  }
  EXPECT_FALSE(Logged("Failed to setFile"));
  // No entry 1 exists, yet the deletion counts as a change and is sent; the failed sending leaves
  // the result at 0.
  EXPECT_EQ(DKIMSignWhitelist().Delete(1), 0);
  EXPECT_TRUE(Logged("Failed to setFile"));
}

TEST(PatternLists, FailedConnectionIsReportedEveryTimeAndDamageIsLeftAlone) {
  MakeDirectory(kGlobalDb);
  MakeDirectory(kDkimDb);
  GlobalAccess lists;
  DKIMSignWhitelist dkim;
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Both objects live on, so a failed connection must not be remembered as an open one, and they
    // have to connect once the directories are gone.
    EXPECT_EQ(lists.ConnectDB(), -1);
    EXPECT_EQ(dkim.ConnectDB(), -1);
  }
  Remove(kGlobalDb);
  Remove(kDkimDb);
  ASSERT_EQ(lists.ConnectDB(), 0);
  ASSERT_EQ(dkim.ConnectDB(), 0);

  DamageSchema(kGlobalDb);
  DamageTree(kDkimDb, "whitelist");
  const std::string damaged = ReadFile(kGlobalDb) + ReadFile(kDkimDb);
  std::vector<GlobalAccessItem> entries(1);
  std::vector<DKIMSignWhitelistItem> items;
  EXPECT_EQ(lists.SearchBlacklist(0, 9, -1, kGlobalAccessAnyType, "", entries, false, false), -1);
  // A failed search leaves the caller's items as they were.
  EXPECT_EQ(entries.size(), 1);
  EXPECT_EQ(lists.AddBlacklist({}), -1);
  EXPECT_EQ(dkim.Search(0, 9, -1, "", items, false), -1);
  EXPECT_EQ(dkim.Add({}), -1);
  EXPECT_TRUE(Logged("sqlite error: [11] database disk image is malformed"));
  EXPECT_TRUE(ReadFile(kGlobalDb) + ReadFile(kDkimDb) == damaged);
}

}  // namespace
