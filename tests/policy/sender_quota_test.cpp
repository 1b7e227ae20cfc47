/*
 * Drives SenderQuota from stored setting to mail lookup: quotas enter through Set, SetList and
 * DeleteList, are kept in the settings database, and GenerateConfig writes them to the map that
 * postmap is asked about. Page reads stored rows back, while Answers queries the map. Return codes
 * depend on the setup made first: with a one-node cluster an accepted change gives 0, and without
 * one it gives -2 although the change is kept.
 */
#include <zarvtarnwell/policy/sender_quota.h>

#include <zarvtarnwell/conf/settings_db.h>

#include "common.h"
#include "core/postfix_table.h"

namespace {

using namespace zarvtarnwell;
using Settings = std::list<SenderQuota::Setting>;

const std::string kMapDir = "/var/packages/Orvexa-Server/target/etc/";
const std::string kMap = kMapDir + "sender_quota_map";

std::vector<std::string> Page(unsigned int offset, int limit, const std::string& keyword,
                              int total) {
  Settings page;
  EXPECT_EQ(SenderQuota::GetSettingList(page, offset, limit, keyword), total);
  return Each(page, &SenderQuota::Setting::sender);
}

TEST(SenderQuotas, AreCheckedStoredAndPaged) {
  MakeOneNodeCluster();
  const AsPackageUser package_user;
  EXPECT_EQ(SenderQuota::Set("ann", 100000), -1);
  EXPECT_EQ(SenderQuota::Set("", 1), -1);
  EXPECT_EQ(SenderQuota::SetList({{"ann", 1}, {"joanna", 150000}, {"bob", 3}, {"gone", 4}}), 0);
  EXPECT_EQ(SenderQuota::Set("ann", 99999), 0);
  // Deleting a name that was not stored is no failure: "absent" still gives 0.
  EXPECT_EQ(SenderQuota::DeleteList({"gone", "absent"}), 0);
  EXPECT_EQ(Sql(kSettingsDBPath, "SELECT * FROM sender_quota_table ORDER BY 1;"),
            "ann|99999\nbob|3\njoanna|150000");
  // A limit of -1 lists all rows and ignores the offset, so offset 2 of three rows still yields
  // three, in descending order.
  EXPECT_THAT(Page(2, -1, "", 3), ElementsAre("joanna", "bob", "ann"));
  // The keyword ignores case and finds "joanna" and "ann"; offset 1 skips the first. The total
  // stays 3 because it counts the stored rows, not the matches.
  EXPECT_THAT(Page(1, 10, "ANN", 3), ElementsAre("ann"));
}

TEST(SenderQuotas, MapStaysWhileTheNameServiceIsAway) {
  MakeOneNodeCluster();
  ASSERT_EQ(SenderQuota::Set("bob", 5), 0);
  WriteFile(kMap, "bob 5\n");
  // This must precede the change of user, as only root or the owner may change the mode.
  MustRun({"chmod", "600", "/etc/passwd"});
  const AsPackageUser package_user;
  EXPECT_NE(SenderQuota::GenerateConfig(), 0);
  EXPECT_EQ(ReadFile(kMap), "bob 5\n");
}

TEST(SenderQuotas, StayHereIfTheyCannotBeSent) {
  for (const std::string& sender : kAwkwardTexts) {
    EXPECT_EQ(SenderQuota::Set(sender, 5), -2);
    // The total of 1 also shows that the preceding sender was deleted, despite the -2 from
    // DeleteList.
    EXPECT_THAT(Page(0, -1, sender, 1), ElementsAre(sender));
    EXPECT_EQ(SenderQuota::DeleteList({sender}), -2);
  }
  EXPECT_TRUE(Logged(std::string("Fail to set file ") + kSettingsDBPath));
}

// What postmap answers to each of `keys`, one per line, as "key<tab>value" lines.
std::string Answers(const std::string& keys) {
  const Outcome outcome = RunProgram({kPostmap, "-q", "-", kMap}, keys);
  EXPECT_EQ(outcome.err, "");
  return outcome.out;
}

TEST(SenderQuotas, PostmapAnswersUnderTheFullAccountName) {
  ServeAccounts("ldap", "corp.test");
  AddUser({.name = "dave@corp.test"});
  AddUser({.name = "erin@corp.test"});
  AddUser({.name = "Jo Smith@corp.test"});
  SenderQuota::SetList({{"DAVE", 100}, {"unknown", 1}, {"Jo Smith", 2}, {"erin@corp.test", 0}});
  ASSERT_EQ(SenderQuota::GenerateConfig(), 0);
  // "DAVE" is written under the account's own spelling, "unknown" and "Jo Smith" get no line, and
  // a quota of 0 is still an entry.
  EXPECT_EQ(ReadFile(kMap), "dave@corp.test 100\nerin@corp.test 0\n");
  {
    // Another name of the same account: the quota set last is the one that counts.
    const AsPackageUser package_user;
    SenderQuota::Set("dave@corp.test", 7);
    ASSERT_EQ(SenderQuota::GenerateConfig(), 0);
  }
  EXPECT_EQ(Answers("dave@corp.test\nerin@corp.test\nunknown@corp.test\n"),
            "dave@corp.test\t7\nerin@corp.test\t0\n");

  // Windows names hold a backslash, which postmap takes as it is.
  ServeAccounts("win", "DOM");
  AddUser({.name = "DOM\\frank"});
  AddUser({.name = "DOM\\gail"});
  SenderQuota::SetList({{"frank", 9}, {"DOM\\gail", 99999}});
  ASSERT_EQ(SenderQuota::GenerateConfig(), 0);
  // The short name "frank" gains its domain, and dave's quota is no longer answered under the new
  // accounts.
  EXPECT_EQ(Answers("DOM\\frank\nDOM\\gail\ndave@corp.test\n"),
            "DOM\\frank\t9\nDOM\\gail\t99999\n");
}

TEST(SenderQuotas, TwinsBeyondAsciiShareOneEntry) {
  // Two accounts to the name service, one key to Postfix, which folds UTF-8 case in full.
  ServeAccounts("ldap", "corp.test");
  for (const char* name :
       {"straße@corp.test", "STRASSE@corp.test", "ärger@corp.test", "ÄRGER@corp.test"}) {
    AddUser({.name = name});
  }
  // Stored here, with no cluster to send them to.
  ASSERT_EQ(SenderQuota::SetList({{"straße", 1}, {"STRASSE", 2}, {"ÄRGER", 3}, {"ärger", 4}}), -2);
  ASSERT_EQ(SenderQuota::GenerateConfig(), 0);
  const Outcome compiled = RunProgram({kPostmap, "-q", "-", "texthash:" + kMap},
                                      "strasse@corp.test\nStraße@corp.test\närger@corp.test\n");
  EXPECT_EQ(compiled.err, "");
  EXPECT_EQ(compiled.out, "strasse@corp.test\t2\nStraße@corp.test\t2\närger@corp.test\t4\n");
}

TEST(SenderQuotas, CorruptDatabaseFailsAndKeepsThePreviousMap) {
  ServeAccounts();
  SenderQuota::Set("bob", 100);
  ASSERT_EQ(SenderQuota::GenerateConfig(), 0);
  // Listed after a successful export, so that a file left behind by the failing one would show as
  // a difference.
  const std::vector<std::string> files = ListDirectory(kMapDir);
  DamageTree(kSettingsDBPath, "sender_quota_table");
  const std::string damaged = ReadFile(kSettingsDBPath);
  EXPECT_EQ(SenderQuota::Set("alice", 1), -1);
  EXPECT_THAT(Page(0, -1, "", -1), IsEmpty());
  EXPECT_EQ(SenderQuota::GenerateConfig(), -1);
  EXPECT_EQ(MustRun({kPostmap, "-q", "bob", kMap}), "100");
  EXPECT_EQ(ListDirectory(kMapDir), files);
  EXPECT_TRUE(ReadFile(kSettingsDBPath) == damaged);
}

}  // namespace
