/*
 * Checks the table of active members in active_list.db, which keeps users and groups under their
 * numeric ids. Insert and refresh ask the name service for ids and names: an entry that it does
 * not know is passed over, but a lookup that fails stops the whole change. Queries and writes
 * differ on damage too, since a query that cannot begin has the database made anew. The last test
 * covers the hooks that run on activation.
 */
#include <zarvtarnwell/policy/ActiveDBHandler.h>
#include <zarvtarnwell/policy/activate_hook.h>

#include "common.h"

namespace {

const std::string kDatabase = kEtc + "active_list.db";

std::string Rows() { return Sql(kDatabase, "SELECT * FROM active_member_table ORDER BY 1;"); }

TEST(ActiveMembers, AreStoredUnderTheIdsOfTheirAccounts) {
  const AsPackageUser package_user;
  ActiveDBHandler members;
  // The id handed in gives way to the account's own: bob comes in as 1 and is stored as 1027. The
  // second bob replaces the first, so "yes" wins, and the two entries that cannot be stored do not
  // turn the result into a failure.
  EXPECT_EQ(members.Insert({{"1", "bob", "user", "no"},
                            {"", "staff", "group", "yes"},
                            {"", "unknown", "user", "yes"},
                            {"", "alice", "robot", "yes"},
                            {"", "bob", "user", "yes"}}),
            0);
  EXPECT_EQ(Rows(), "1027|bob|user|yes\n2000|staff|group|yes");
  EXPECT_TRUE(Logged("Failed to get user 'unknown'"));
  EXPECT_TRUE(Logged("unknown type 'robot'"));

  Sql(kDatabase, "INSERT INTO active_member_table VALUES ('4000', 'o''gone', 'user', 'yes');");
  EXPECT_EQ(members.Delete({{"", "BOB", "user", ""}, {"", "o'gone", "user", ""}}), 0);
  EXPECT_EQ(Rows(), "2000|staff|group|yes");
}

TEST(ActiveMembers, AreFilteredAndPaged) {
  ActiveDBHandler members;
  ASSERT_EQ(members.Insert({{"", "alice", "user", "yes"},
                            {"", "carol", "user", "no"},
                            {"", "staff", "group", "yes"}}),
            0);
  ActiveDBFilter filter;
  filter.name = "A";
  // "A" matches alice, carol and staff, so offset 1 with limit 1 gives carol, 1028. The count
  // ignores the paging and is 3.
  filter.offset = filter.limit = 1;
  filter.columns = "ugid, name,type,active";
  std::vector<ActiveRecord> page;
  EXPECT_EQ(members.Retrieve(filter, page), 0);
  EXPECT_THAT(Each(page, &ActiveRecord::ugid), ElementsAre("1028"));
  EXPECT_EQ(members.GetRecordNum(filter), 3);
  filter.type = "user";
  filter.active = "yes";
  EXPECT_EQ(members.GetRecordNum(filter), 1);
  filter.exactName = true;
  EXPECT_EQ(members.GetRecordNum(filter), 0);
  filter.columns = "sql, 1, 2, 3 FROM sqlite_master --";
  EXPECT_EQ(members.Retrieve(filter, page), -1);

  for (const std::string& text : kAwkwardTexts) {
    ASSERT_EQ(members.Insert(ActiveRecord{"", "bob", "user", text}), 0);
    filter = {};
    filter.active = text;
    EXPECT_EQ(members.GetRecordNum(filter), 1);
  }
}

TEST(ActiveMembers, RefreshRenamesWhatItCanAndSkipsTheRest) {
  ActiveDBHandler members;
  // The rows x, 1026 and 4000 keep their names, while 1027 and 2000 resolve to bob and staff. Rows
  // sorts the ids as text, which puts x last.
  Sql(kDatabase,
      "INSERT INTO active_member_table VALUES ('x', 'bad', 'user', ''), ('1026', 'a', 'robot', ''),"
      "('4000', 'gone', 'user', ''), ('1027', 'old', 'user', ''), ('2000', 'old', 'group', '');");
  EXPECT_EQ(members.RefreshUserGroupName(), 0);
  EXPECT_EQ(Rows(),
            "1026|a|robot|\n1027|bob|user|\n2000|staff|group|\n4000|gone|user|\nx|bad|user|");
  EXPECT_TRUE(Logged("invalid id 'x'"));
}

TEST(ActiveMembers, NothingChangesIfTheNameServiceFails) {
  ActiveDBHandler members;
  Sql(kDatabase,
      "INSERT INTO active_member_table VALUES ('1027', 'old', 'user', ''), "
      "('2000', 'old', 'group', '');");
  // With these permissions the group lookup fails for the package user instead of finding nothing.
  // The new name for 1027, which could be found, must then not be stored either.
  MustRun({"chmod", "600", "/etc/group"});
  const AsPackageUser package_user;
  EXPECT_EQ(members.RefreshUserGroupName(), -1);
  EXPECT_TRUE(Logged("failed to ZARVGroupGetByUID 2000"));
  EXPECT_EQ(members.Insert({{"", "bob", "user", "yes"}, {"", "staff", "group", "yes"}}), -1);
  EXPECT_EQ(Rows(), "1027|old|user|\n2000|old|group|");
}

TEST(ActiveMembers, OnlyAQueryThatCannotBeginRegenerates) {
  ASSERT_EQ(ActiveDBHandler().Insert(ActiveRecord{"", "bob", "user", "yes"}), 0);
  std::vector<ActiveRecord> records;
  // With a damaged tree a query starts and then fails on its rows, which gives -1 and no new
  // database. The damaged schema further down stops it from starting, and then the count returns 0
  // and leaves an empty table.
  DamageTree(kDatabase, "active_member_table");
  EXPECT_EQ(ActiveDBHandler().Retrieve({}, records), -1);
  EXPECT_EQ(ActiveDBHandler().RefreshUserGroupName(), -1);
  DamageSchema(kDatabase);
  EXPECT_EQ(ActiveDBHandler().Insert(ActiveRecord{"", "bob", "user", "yes"}), -1);
  EXPECT_FALSE(Logged("need regen"));
  EXPECT_EQ(ActiveDBHandler().GetRecordNum({}), 0);
  EXPECT_EQ(Rows(), "");

  Remove(kDatabase);
  MakeDirectory(kDatabase);
  EXPECT_EQ(ActiveDBHandler().Delete(std::vector<ActiveRecord>{}), -1);
  EXPECT_EQ(ActiveDBHandler().GetRecordNum({}), -1);
}

TEST(ActivationHook, RunsTheHooksAsRootAndTheGeneratorOnRequest) {
  const std::string target = "/var/packages/Orvexa-Server/target/";
  const std::string hooks = target + "hook/lunaveil_valid_user_list_hook";
  EXPECT_EQ(OwnerOf(hooks), "root:root");
  const FakeProgram hook(hooks + "/client", "id -un >/tmp/ran_as");
  const FakeProgram generator(target + "bin/zarv_gen_dovecot_group_cache");
  // The caller has dropped root, yet the hook reports root as its user. The hook runs on both
  // calls, the generator on the one with true.
  const AsPackageUser package_user;
  EXPECT_EQ(ValidUserListHookAction(false), 0);
  EXPECT_EQ(ReadFile("/tmp/ran_as"), "root\n");
  EXPECT_EQ(ValidUserListHookAction(true), 0);
  EXPECT_EQ(hook.Calls().size(), 2);
  EXPECT_THAT(generator.Calls(), ElementsAre(ElementsAre("generate")));
}

}  // namespace
