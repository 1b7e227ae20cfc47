/*
 * Checks the alias database, the aliases file made from it and the switch of the root alias. Rows
 * carry a domain index, 0 for the system's own, and most calls need an object that has been
 * loaded. Accounts are looked up when members are added, and the export spells groups out but
 * leaves nested aliases as names. Names that Postfix would take for a command, a file or an
 * include are kept out, whichever call brings them. Writers share a lock file in /tmp, and
 * postalias has to read what the export wrote.
 */
#include <zarvtarnwell/policy/alias.h>

#include <syslog.h>

#include <deque>

#include "common.h"
#include "core/postfix_table.h"
#include "policy/delivery_target.h"

namespace {

using namespace zarvtarnwell;
using namespace std::string_literals;
using Names = std::list<std::string>;

constexpr char kFile[] = "/srv/tables/aliases";
const std::string kFixedLines = "MAILER-DAEMON: postmaster\npostmaster: root\n";

// Spellings in which Postfix finds a command, a file, an include or a second recipient.
const std::vector<std::string> kUnsafeNames = {
    "|/bin/sh",   " |sh",     "\t|sh",    "\"|sh\"",        "\"|sh\"@x.test", "\\|sh",
    "<|sh>",      "(c)|sh",   "a\"|sh\"", "/etc/passwd",    "~/.profile",     ":include:/etc/x",
    ":Include:x", "a@x, |sh", "a@x,b@x",  "a@x\nroot: |sh", "a@x\r",          ""};

// "domain:alias=member/type" for each row of the domains, sorted.
std::string Rows(const std::string& domains = "domain_idx > 0") {
  return Sql(kAliasDb,
             "SELECT group_concat(row, ' ') FROM (SELECT domain_idx || ':' || alias || '=' || "
             "member || '/' || type AS row FROM alias_info_table WHERE " +
                 domains + " ORDER BY 1);");
}

// Adds rows behind the library's back, to a database that it created.
void Given(const std::string& values) {
  // load creates the table that the insert needs. The values are alias, member, type and domain,
  // with type 0 for a user, 1 for a group, 2 for an alias and 3 for an external address.
  ASSERT_EQ(Alias(kAliasDb).load(), 0);
  Sql(kAliasDb, "INSERT INTO alias_info_table " + values + ";");
}

struct LoadedAlias : Alias {
  LoadedAlias() : Alias(kAliasDb) { EXPECT_EQ(load(), 0); }

  Names Resolve(const DomainAlias& alias) {
    // The old entry shows that the call replaces the list and does not add to it.
    Names recipients = {"stale"};
    EXPECT_EQ(getWithoutAliasList(alias, recipients), 0);
    return recipients;
  }

  int Import(const std::string& text, int domain) {
    WriteFile("/tmp/upload", text);
    return ImportAlias("/tmp/upload", domain);
  }
};

class AliasStore : public testing::Test {
 protected:
  AliasStore() { ServeAccounts(); }
};
using AliasResolution = AliasStore;
using AliasImport = AliasStore;
using AliasExport = AliasStore;
using RootSwitch = AliasStore;

TEST(DeliveryTarget, TellsAddressesFromEverythingElse) {
  for (const std::string& name : kUnsafeNames) EXPECT_FALSE(IsSingleAddress(name)) << name;
  for (const char* name : {"a@x b@x", "a@x;", "a@x\\", "\"a@x", "a@[1.2.3.4]b@[1.2.3.4]"}) {
    EXPECT_FALSE(IsSingleAddress(name)) << name;
  }
  for (const char* name : {"o'hara+tag@x.test", "a/b=c|d@x.test", "\"Jo Smith\"@x.test",
                           "jo@[IPv6:::1]", "郵便@例え.test", "bob"}) {
    EXPECT_TRUE(IsSingleAddress(name)) << name;
  }
  EXPECT_FALSE(IsCommandFileOrInclude("Jo Smith <jo@x.test>, \\bob, a/b@x.test"));
  for (const char* list : {"jo@x.test |sh", "team: \"/tmp/x\";", "jo@x.test, \":inc\\lude:\"x"}) {
    EXPECT_TRUE(IsCommandFileOrInclude(list)) << list;
  }
}

TEST_F(AliasStore, NewDatabaseNamesTheAdministratorOfTheAccountType) {
  const auto seed = [] {
    Remove(kAliasDb);
    return Alias(kAliasDb).load() == 0 ? Rows("1") : "none";
  };
  EXPECT_EQ(seed(), "0:root=admin/0");
  ServeAccounts("ldap", "corp.test");
  EXPECT_EQ(seed(), "0:root=admin@corp.test/0");
  StoreSetting("account_type", "win");
  EXPECT_EQ(seed(), "none");
  EXPECT_TRUE(Logged("get win short domain name fail"));
  // Constructed while the domain name cannot be found, the object has an error from the start, and
  // adding or saving fails.
  Alias failed(kAliasDb);
  EXPECT_EQ(failed.getError(), -1);
  EXPECT_EQ(failed.addMember({1, "sales"}, {{"bob", kMemberUser}}), -1);
  EXPECT_EQ(failed.save(), -1);
  StoreSetting("win_domain_short_name", "O'DOM");
  EXPECT_EQ(seed(), "0:root=O'DOM\\Administrator/0");
}

TEST_F(AliasStore, NothingIsAddedWhileTheNameServiceIsAway) {
  LoadedAlias aliases;
  MustRun({"chmod", "600", "/etc/passwd"});
  const AsPackageUser package_user;
  EXPECT_EQ(aliases.addMember({1, "a"}, {{"bob", kMemberUser}, {"jo@x.test", kMemberExternal}}),
            -1);
  EXPECT_EQ(aliases.Import("a: bob, jo@x.test\n", 1), -1);
  EXPECT_EQ(Rows(), "");
}

// Anybody can make the lock file in /tmp first: to keep the package from opening it, or to hold it.
TEST_F(AliasStore, LockFileThatSomebodyElseMadeIsReplaced) {
  const std::string lock = "/tmp/orvexa_server_alias_db.lock";
  const struct {
    const char* planting;  // by alice, with the path as $0
    bool held;
  } kPlanted[] = {
      {"umask 077 && touch \"$0\"", false},
      {"ln -s /srv/elsewhere \"$0\"", false},
      {"touch \"$0\" && { flock \"$0\" sleep 600 >/dev/null 2>&1 & }", true},
  };
  for (const auto& [planting, held] : kPlanted) {
    Remove(lock);
    // Within the script $0 is the path of the lock. The three cases give a file that the package
    // user cannot open, a link that leads elsewhere and a file whose lock is taken.
    MustRun({"runuser", "-u", "alice", "--", "sh", "-c", planting, lock});
    if (held) {
      // The flock starts in the background, so the test waits until a non-blocking attempt fails.
      // Without that, the object might get the lock first and the case would prove nothing.
      ASSERT_TRUE(Eventually([&] { return Shell("flock -n " + lock + " true").status != 0; }));
    }
    ClearLog();
    {
      const AsPackageUser package_user;
      LoadedAlias aliases;
      EXPECT_EQ(aliases.addMember({1, "sales"}, {{"bob", kMemberUser}}), 0) << planting;
    }
    EXPECT_EQ(OwnerOf(lock), "Orvexa-Server:Orvexa-Server") << planting;
    EXPECT_TRUE(Logged(LOG_WARNING, "Replaced the lock file [" + lock + "]")) << planting;
    EXPECT_EQ(Rows(), "1:sales=bob/0");
    Sql(kAliasDb, "DELETE FROM alias_info_table WHERE domain_idx > 0;");
  }
}

// Whoever can open the lock file can hold it: an account, through a descriptor that it opened
// while an earlier release left the file open to all.
TEST_F(AliasStore, NoAccountCanHoldTheLock) {
  const std::string lock = "/tmp/orvexa_server_alias_db.lock";
  const auto alice_holds = [&] {
    return Shell("runuser -u alice -- flock -n " + lock + " true").status == 0;
  };
  ASSERT_EQ(LoadedAlias().addMember({1, "sales"}, {{"bob", kMemberUser}}), 0);
  EXPECT_EQ(ModeOf(lock), 0600);
  EXPECT_FALSE(alice_holds());

  // Under mode 644 alice can open the file for reading, and a shared lock on that descriptor is
  // enough to keep out an exclusive one. A later chmod does not take the descriptor away, so the
  // file itself has to be replaced.
  MustRun({"chmod", "644", lock});
  MustRun({"runuser", "-u", "alice", "--", "sh", "-c",
           "{ flock -s \"$0\" sleep 600 >/dev/null 2>&1 & }", lock});
  ASSERT_TRUE(Eventually([&] { return Shell("flock -n " + lock + " true").status != 0; }));
  {
    const AsPackageUser package_user;
    LoadedAlias aliases;
    EXPECT_EQ(aliases.addMember({1, "team"}, {{"bob", kMemberUser}}), 0);
  }
  EXPECT_EQ(ModeOf(lock), 0600);
  EXPECT_EQ(OwnerOf(lock), "Orvexa-Server:Orvexa-Server");
  EXPECT_FALSE(alice_holds());
  EXPECT_EQ(Rows(), "1:sales=bob/0 1:team=bob/0");
}

TEST_F(AliasStore, AddsWhatItCanAndSkipsTheRest) {
  // Root makes the database and the lock file, and the package user goes on with them.
  ASSERT_EQ(LoadedAlias().addMember({1, "sales"}, {{"bob", kMemberUser}}), 0);
  EXPECT_EQ(OwnerOf("/tmp/orvexa_server_alias_db.lock"), "Orvexa-Server:Orvexa-Server");
  const AsPackageUser package_user;
  LoadedAlias aliases;
  // Names are stored as the account service spells them: BOB is bob, who is already there, and
  // gives no second row. The unknown user, the address that is not UTF-8 and the command are left
  // out, with the result still 0.
  EXPECT_EQ(aliases.addMember({1, "sales"}, {{"BOB", kMemberUser},
                                             {"Alice", kMemberUser},
                                             {"nobody-known", kMemberUser},
                                             {"Domain Users", kMemberGroup},
                                             {"\xff@x.test", kMemberExternal},
                                             {"|sh", kMemberExternal}}),
            0);
  EXPECT_EQ(aliases.addMembers({{"sales", {{"carol", kMemberUser}}},
                                {"\xff", {{"carol", kMemberUser}}},
                                {"team", {{"CAROL", kMemberUser}}}},
                               1),
            0);
  EXPECT_EQ(Rows(), "1:sales=Domain Users/1 1:sales=alice/0 1:sales=bob/0 1:team=carol/0");
  EXPECT_TRUE(Logged("WLIBUserRealNameGet fail nobody-known"));
  EXPECT_TRUE(Logged(LOG_ALERT, "Cannot add member [|sh]: external address cannot start with '|'"));
  EXPECT_EQ(aliases.checkMemberExist({1, "sales"}, {"alice", kMemberUser}), 1);
  EXPECT_EQ(aliases.checkMemberExist({2, "sales"}, {"alice", kMemberUser}), 0);
  EXPECT_EQ(aliases.save(), 0);
}

TEST_F(AliasStore, NoRoadStoresAnUnsafeName) {
  Given("VALUES ('sales', 'bob', 0, 1)");
  LoadedAlias aliases;
  for (const std::string& name : kUnsafeNames) {
    SCOPED_TRACE(name);
    // MemberType(7) is none of the named types, and must not slip past the check of the names.
    for (const MemberType type : {kMemberGroup, kMemberAlias, kMemberExternal, MemberType(7)}) {
      EXPECT_EQ(aliases.addMember({1, "sales"}, {{name, type}}), 0);
      EXPECT_EQ(aliases.addMembers({{"new", {{name, type}}}}, 1), 0);
    }
    // The same bad alias name is an error for a single alias, while addMembers skips it and
    // returns 0.
    EXPECT_EQ(aliases.addMember({1, name}, {{"bob", kMemberUser}}), -1);
    EXPECT_EQ(aliases.addMembers({{name, {{"bob", kMemberUser}}}}, 1), 0);
    EXPECT_EQ(aliases.changeAliasName({1, "sales"}, name), -1);
  }
  // A leading # would make the exported line a comment.
  EXPECT_EQ(aliases.changeAliasName({1, "sales"}, "#sales"), -1);
  EXPECT_EQ(Rows(), "1:sales=bob/0");
}

TEST_F(AliasStore, UnusualNamesRoundTrip) {
  LoadedAlias aliases;
  for (const std::string& name : {std::string("o'hara_&"), kAwkwardTexts[2], kAwkwardTexts[3]}) {
    ASSERT_EQ(aliases.addMember({1, name}, {{name + "@x.test", kMemberExternal}}), 0);
    std::list<MemberInfo> members;
    ASSERT_EQ(aliases.loadMember({1, name}, members), 0);
    EXPECT_THAT(Each(members, &MemberInfo::member), ElementsAre(name + "@x.test"));
    ASSERT_EQ(aliases.delMember({1, name}, members), 0);
  }
  EXPECT_EQ(Rows(), "");
}

TEST_F(AliasStore, NameThatIsNotLocalIsRefused) {
  LoadedAlias aliases;
  for (const std::string name : {"sales@x.test", "sales%x.test"}) {
    EXPECT_EQ(aliases.addMember({1, name}, {{"bob", kMemberUser}}), -1);
    EXPECT_TRUE(Logged(LOG_ALERT, "Cannot use alias name [" + name + "]: not a local name"));
    EXPECT_EQ(aliases.changeAliasName({1, "sales"}, name), -1);
  }
  EXPECT_EQ(aliases.Import("a@x.test: bob\nb%x.test: bob\nc: bob\n", 3), 0);
  EXPECT_EQ(Rows(), "3:c=bob/0");
}

TEST_F(AliasStore, RenameAndDeleteFollowReferencesInTheirDomainOnly) {
  // Outside its own alias, sales occurs as a member three times: as an alias and as a group in
  // domain 1, and as an alias in domain 2.
  Given(
      "VALUES ('sales', 'bob', 0, 1), ('all', 'sales', 2, 1), ('all', 'sales', 1, 1), "
      "('all', 'sales', 2, 2), ('twin', 'bob', 0, 1)");
  LoadedAlias aliases;
  const std::string before = Rows();
  // twin exists, so the rename fails as a whole and getError reports it, yet the object can still
  // carry out the next one.
  EXPECT_EQ(aliases.changeAliasName({1, "sales"}, "twin"), -1);
  EXPECT_EQ(aliases.getError(), -1);
  EXPECT_EQ(Rows(), before);
  // Just the row of type 2 in domain 1 follows to team; the group of that name and the row in
  // domain 2 keep sales.
  EXPECT_EQ(aliases.changeAliasName({1, "sales"}, "team"), 0);
  EXPECT_EQ(Rows(), "1:all=sales/1 1:all=team/2 1:team=bob/0 1:twin=bob/0 2:all=sales/2");
  // Deleting team also takes the row in all that refers to it. sales no longer exists in the
  // domain, and that is no error.
  EXPECT_EQ(aliases.delAlias({{1, "team"}, {1, "sales"}}), 0);
  EXPECT_EQ(Rows(), "1:all=sales/1 1:twin=bob/0 2:all=sales/2");
}

TEST_F(AliasStore, DeletesMembersByDomainAndByType) {
  Given(
      "VALUES ('a', 'admin', 0, 1), ('a', 'admin', 1, 1), ('a', 'admin', 0, 2), "
      "('a', 'admin', 1, 2), ('b', 'bob', 0, 3), ('c', ' |sh', 3, 4), (' |sh', 'bob', 0, 4)");
  // Works without load and removes both rows of domain 4: one has the command as its member, the
  // other as its alias.
  EXPECT_EQ(Alias(kAliasDb).scrubPipeExtaddr(), 0);
  LoadedAlias aliases;
  // Names are matched together with type and domain, so the group admin stays in domain 1 and the
  // user admin in domain 2.
  EXPECT_EQ(aliases.delDomainUserMember(1, {"admin"}), 0);
  EXPECT_EQ(aliases.delDomainGroupMember(2, {"admin"}), 0);
  EXPECT_EQ(aliases.delDomainAlias(3), 0);
  EXPECT_EQ(Rows("1"), "0:root=admin/0 1:a=admin/1 2:a=admin/0");
  EXPECT_EQ(aliases.delMemberByType({"admin"}, kMemberUser), 0);
  EXPECT_EQ(Rows("1"), "1:a=admin/1");
}

TEST_F(AliasStore, ListsPagesAndCounts) {
  Given(
      "VALUES ('a', 'ann@x', 3, 1), ('a', 'bea@x', 3, 1), ('a', 'joann@x', 3, 1), "
      "('a', 'bob', 0, 1), ('a', 'ann@x', 3, 2), ('b', 'ann@x', 3, 2)");
  LoadedAlias aliases;
  std::list<DomainAlias> listed;
  aliases.getDomainAliasList(2, listed);
  EXPECT_THAT(Each(listed, &DomainAlias::alias), UnorderedElementsAre("a", "b"));
  aliases.getDomainAliasList(0, listed);
  EXPECT_THAT(listed, IsEmpty());
  EXPECT_THAT(Each(aliases.getSystemAlias(), &DomainAlias::alias), ElementsAre("root"));

  std::vector<MemberInfo> page;
  // The numbers are offset and limit, and a limit of -1 means no limit. Of ann, bea and joann,
  // offset 1 leaves two.
  EXPECT_EQ(aliases.loadMember({1, "a"}, kMemberExternal, 1, -1, "", page), 0);
  EXPECT_THAT(Each(page, &MemberInfo::member), ElementsAre("bea@x", "joann@x"));
  // The underscore matches any one character and case is ignored, so A_N fits ann@x and joann@x.
  // The quotes in the last keyword are plain text and match nothing.
  EXPECT_EQ(aliases.loadMember({1, "a"}, kMemberExternal, 0, 1, "A_N", page), 0);
  EXPECT_THAT(Each(page, &MemberInfo::member), ElementsAre("ann@x"));
  EXPECT_EQ(aliases.getMemberCount({1, "a"}, kMemberExternal, "A_N"), 2);
  EXPECT_EQ(aliases.getMemberCount({1, "a"}, kMemberExternal, "' OR ''='"), 0);

  Names names;
  // Both calls add to names: admin and bob from the first, a and b from the second, with a just
  // once although two domains hold ann@x in it.
  EXPECT_EQ(aliases.enumMemberByType(names, kMemberUser), 0);
  EXPECT_EQ(aliases.enumAliasByMember(names, {"ann@x", kMemberExternal}), 0);
  EXPECT_THAT(names, UnorderedElementsAre("admin", "bob", "a", "b"));

  Alias migrating(kAliasDb);
  std::list<MemberInfo> members;
  // After this load the domains are one: a, b and root all carry index 1, and the members of a
  // count 5, with ann@x in there twice.
  ASSERT_EQ(migrating.migrateLoad(), 0);
  EXPECT_THAT(Each(migrating.getAliasList(), &DomainAlias::domain_idx), ElementsAre(1, 1, 1));
  EXPECT_EQ(migrating.migrateLoadMember("a", members), 0);
  EXPECT_EQ(members.size(), 5);
}

TEST_F(AliasStore, CorruptDatabaseIsReplacedAndOnlyQueriesCallThatSuccess) {
  Given("VALUES ('sales', 'bob', 0, 1)");
  LoadedAlias writer;
  // Both objects open the file before the damage, so latecomer holds a handle on the one that is
  // thrown away.
  LoadedAlias latecomer;
  DamageTree(kAliasDb, "alias_unique_index");
  // The write that meets the damage has the database replaced by a freshly seeded one, but returns
  // -1, since its own row is not stored and sales is gone.
  EXPECT_EQ(writer.addMember({1, "lost"}, {{"bob", kMemberUser}}), -1);
  EXPECT_TRUE(Logged("alias db corrupt, need regen"));
  EXPECT_EQ(Rows("1"), "0:root=admin/0");

  // The other object still has the damaged file open, and must not throw the new one away.
  EXPECT_EQ(writer.addMember({1, "kept"}, {{"bob", kMemberUser}}), 0);
  EXPECT_EQ(latecomer.checkMemberExist({1, "sales"}, {"bob", kMemberUser}), 0);
  EXPECT_EQ(Rows(), "1:kept=bob/0");

  DamageSchema(kAliasDb);
  EXPECT_THAT(LoadedAlias().getAliasList(), IsEmpty());
  EXPECT_EQ(Rows("1"), "0:root=admin/0");
}

TEST_F(AliasStore, WhatNeedsTheLoadedAliasesFailsWithoutThem) {
  Given("VALUES ('sales', 'bob', 0, 1)");
  Alias aliases(kAliasDb);
  // This succeeds without load but does not count as one, so the three calls below still fail.
  ASSERT_EQ(aliases.scrubPipeExtaddr(), 0);
  EXPECT_EQ(aliases.addMembers({{"sales", {{"alice", kMemberUser}}}}, 1), -1);
  EXPECT_EQ(aliases.delDomainUserMember(1, {"bob"}), -1);
  EXPECT_EQ(aliases.delDomainAlias(1), -1);
  EXPECT_EQ(Rows(), "1:sales=bob/0");
}

TEST_F(AliasStore, ProcessesThatAddAtOnceLoseNothing) {
  std::deque<Job<>> writers;
  for (int writer = 0; writer < 6; ++writer) {
    writers.emplace_back([writer] {
      for (int i = 0; i < 20; ++i) {
        // Own addresses differ, writer 2 taking 200 to 219, while the 20 shared ones are added by
        // all six. Adding one that is already there must return 0, and the total is 120 plus 20.
        const std::string own = std::to_string(writer * 100 + i) + "@x.test";
        const std::string shared = "shared" + std::to_string(i) + "@x.test";
        EXPECT_EQ(LoadedAlias().addMember({1, "all"},
                                          {{own, kMemberExternal}, {shared, kMemberExternal}}),
                  0);
      }
    });
  }
  for (Job<>& writer : writers) writer.Wait();
  EXPECT_EQ(LoadedAlias().getMemberCount({1, "all"}, kMemberExternal, ""), 6 * 20 + 20);
}

TEST_F(AliasResolution, FollowsAliasesAndGroupsWithoutLooping) {
  ServeAccounts("ldap", "corp.test");
  AddGroup("sales", {"dave@corp.test", "erin@corp.test"});
  Given(
      "VALUES ('a', 'dave@corp.test', 0, 1), ('a', 'b', 2, 1), ('a', 'missing', 2, 1), "
      "('b', 'a', 2, 1), ('b', 'sales', 1, 1), ('b', 'gone', 1, 1), ('b', 'x@y.test', 3, 1), "
      "('b', 'other@y.test', 3, 2), ('self', 'self', 2, 1)");
  LoadedAlias aliases;
  EXPECT_THAT(aliases.Resolve({1, "a"}), ElementsAre("dave", "erin", "x@y.test"));
  EXPECT_TRUE(Logged("group[gone] get fail"));
  EXPECT_THAT(aliases.Resolve({1, "self"}), IsEmpty());
  EXPECT_THAT(aliases.Resolve({9, "a"}), IsEmpty());
  // The object keeps the state that it first saw.
  ASSERT_EQ(aliases.delAlias({{1, "a"}, {1, "b"}}), 0);
  EXPECT_THAT(aliases.Resolve({1, "b"}), ElementsAre("dave", "erin", "x@y.test"));
  EXPECT_EQ(StripAccountName("DOM\\dave", "win"), "dave");
}

TEST_F(AliasResolution, VeryDeepChainDoesNotOverflowTheStack) {
  // Makes a0 to a150000, each naming the next and the last naming bob. A walk that recursed for
  // each alias would need 150001 nested calls.
  Given(
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 149999) "
      "SELECT 'a' || i, 'a' || (i + 1), 2, 1 FROM n UNION ALL SELECT 'a150000', 'bob', 0, 1");
  EXPECT_THAT(LoadedAlias().Resolve({1, "a0"}), ElementsAre("bob"));
}

TEST_F(AliasImport, SortsMembersIntoUsersAliasesAndAddresses) {
  Given("VALUES ('old', 'alice', 0, 3)");
  // Blanks inside a name are dropped, so the second sales entry replaces the first and alice is
  // gone from it. team counts as an alias although its line comes last. So does old, but it keeps
  // alice, since it was in the domain before. The three system names are passed over in any case.
  EXPECT_EQ(LoadedAlias().Import("# note: bob\n"
                                 "sales: alice\n"
                                 "sa les:\tBob, x@y.test,, team, old, \"|sh\"@y.test\r\n"
                                 "no colon\n"
                                 "Root: bob\nPOSTMASTER: bob\nMailer-Daemon: bob\n"
                                 "old: bob\n"
                                 // Read up to its zero byte, it would lose carol unseen.
                                 "cut: bob\0, carol\n"s
                                 "team: carol",
                                 3),
            0);
  EXPECT_EQ(Rows(),
            "3:old=alice/0 3:sales=bob/0 3:sales=old/2 3:sales=team/2 3:sales=x@y.test/3 "
            "3:team=carol/0");
  EXPECT_TRUE(Logged("skip line 9 of /tmp/upload: it holds a zero byte"));

  ServeAccounts("ldap", "corp.test");
  AddUser({.name = "bob@corp.test"});
  EXPECT_EQ(LoadedAlias().Import("dir: bob\n", 4), 0);
  EXPECT_EQ(Rows("domain_idx = 4"), "4:dir=bob@corp.test/0");
}

// A file saved by an editor that marks UTF-8 so: the mark is no part of the first alias.
TEST_F(AliasImport, ByteOrderMarkIsNoPartOfTheFirstName) {
  ASSERT_EQ(LoadedAlias().Import("\xEF\xBB\xBFsales: bob\nteam: carol\n", 1), 0);
  MakeDirectory("/srv/tables");
  ASSERT_EQ(LoadedAlias().ExportAlias(kFile, 1), 0);
  ASSERT_EQ(RunProgram({kPostalias, kFile}).err, "");
  EXPECT_EQ(RunProgram({kPostalias, "-q", "-", kFile}, "sales\nteam\n").out,
            "sales:\tbob\nteam:\tcarol\n");
}

TEST_F(AliasImport, StoresAllOrNothing) {
  LoadedAlias aliases;
  // Naming carol twice fails the import, and the entry for a, correct by itself, must go with it.
  EXPECT_EQ(aliases.Import("a: bob\nb: carol, carol\n", 3), -1);
  EXPECT_TRUE(Logged("Import alias into domain[3] fail"));
  EXPECT_EQ(aliases.ImportAlias("/tmp", 3), -1);
  EXPECT_EQ(Rows(), "");
}

TEST_F(AliasExport, PostaliasAnswersFromTheFile) {
  AddGroup("odd", {"Jo Smith", "|sh", "j\xf6rg"});
  // Of the group odd just Jo Smith can be written, in quotes because of the blank. empty has no
  // usable member and gets no entry, and the casts put bytes that are not UTF-8 into the text
  // columns.
  Given(
      "VALUES ('sales', 'bob', 0, 1), ('sales', 'staff', 1, 1), ('sales', 'team', 2, 1), "
      "('team', 'odd', 1, 1), ('team', 'x@y.test', 3, 1), ('other', 'bob', 0, 2), "
      // What an older version or another writer may have left.
      "('team', '\"|sh\"', 3, 1), ('team', 'a@x b@x', 3, 1), ('empty', '/etc/x', 2, 1), "
      "('x' || char(10) || 'root', 'bob', 0, 1), ('team', CAST(X'6AF6726740792E74657374' AS TEXT), "
      "3, 1), (CAST(X'6AF67267' AS TEXT), 'bob', 0, 1)");
  WriteFile(kFile, "old\n");
  // Root runs the export, so the new file has to take over this owner and mode from the one it
  // replaces.
  MustShell("chown -R Orvexa-Server: /srv/tables; chmod 640 /srv/tables/aliases");
  ASSERT_EQ(LoadedAlias().ExportAlias(kFile, 1), 0);
  // sales has staff spelled out as alice but keeps team by name, since team has an entry of its
  // own.
  EXPECT_EQ(ReadFile(kFile),
            kFixedLines + "sales: alice, bob, team\nteam: \"Jo Smith\", x@y.test\n");
  EXPECT_EQ(OwnerOf(kFile), "Orvexa-Server:Orvexa-Server");
  EXPECT_EQ(ModeOf(kFile), 0640);

  EXPECT_TRUE(Logged(LOG_ALERT, "Cannot add member [j\xf6rg]: not UTF-8"));
  EXPECT_TRUE(Logged(LOG_ALERT, "Cannot add member [j\xf6rg@y.test]: not UTF-8"));

  // Every entry of the file, as Postfix reads it.
  const Outcome compiled = RunProgram({kPostalias, kFile});
  EXPECT_EQ(compiled.status, 0);
  EXPECT_EQ(compiled.err, "");
  const Outcome answers =
      RunProgram({kPostalias, "-q", "-", kFile}, "MAILER-DAEMON\npostmaster\nsales\nteam\n");
  EXPECT_EQ(answers.out,
            "MAILER-DAEMON:\tpostmaster\npostmaster:\troot\nsales:\talice, bob, team\n"
            "team:\t\"Jo Smith\", x@y.test\n");

  const AsPackageUser package_user;
  ASSERT_EQ(LoadedAlias().ExportAlias(kFile, 5), 0);
  EXPECT_EQ(ReadFile(kFile), kFixedLines);
}

TEST_F(AliasExport, NoEntryHidesBehindAnotherOfTheSameName) {
  // Postfix folds the case of a name, and would only ever find the first of two entries.
  Given(
      "VALUES ('Sales', 'carol', 0, 1), ('sales', 'bob', 0, 1), ('SALES', 'x@y.test', 3, 1), "
      "('Postmaster', 'bob', 0, 1)");
  MakeDirectory("/srv/tables");
  ASSERT_EQ(LoadedAlias().ExportAlias(kFile, 1), 0);
  ASSERT_EQ(RunProgram({kPostalias, kFile}).err, "");
  // The three spellings share one entry with the members of all of them. Postmaster would sit
  // behind the fixed postmaster line, so it is left out and the answer stays root.
  EXPECT_EQ(RunProgram({kPostalias, "-q", "-", kFile}, "sales\nSALES\npostmaster\n").out,
            "sales:\tbob, carol, x@y.test\nSALES:\tbob, carol, x@y.test\npostmaster:\troot\n");
  EXPECT_TRUE(Logged(LOG_ALERT, "Cannot export alias [Postmaster]: the system's own"));
}

TEST_F(AliasExport, TwinsBeyondAsciiShareOneEntry) {
  // Postfix folds UTF-8 case in full under SMTPUTF8, which the package has on.
  Given(
      "VALUES ('ÄRGER', 'bob', 0, 1), ('ärger', 'x@y.test', 3, 1), ('STRASSE', 'carol', 0, 1), "
      "('straße', 'z@y.test', 3, 1), "
      // What an older version may have stored, and postalias drops with a warning.
      "('d@x.test', 'bob', 0, 1), ('e%x.test', 'bob', 0, 1)");
  MakeDirectory("/srv/tables");
  // Lower-casing would not be enough: full folding turns ß into ss, so straße and STRASSE meet in
  // one entry.
  ASSERT_EQ(LoadedAlias().ExportAlias(kFile, 1), 0);
  const Outcome compiled = RunProgram({kPostalias, kFile});
  EXPECT_EQ(compiled.status, 0);
  EXPECT_EQ(compiled.err, "");
  EXPECT_EQ(RunProgram({kPostalias, "-q", "-", kFile}, "ärger\nÄrger\nstrasse\nStraße\n").out,
            "ärger:\tbob, x@y.test\nÄrger:\tbob, x@y.test\nstrasse:\tcarol, z@y.test\n"
            "Straße:\tcarol, z@y.test\n");
  EXPECT_TRUE(Logged(LOG_ALERT, "Cannot use alias name [d@x.test]: not a local name"));
}

TEST_F(AliasExport, FailureKeepsThePreviousFile) {
  Given("VALUES ('sales', 'bob', 0, 1)");
  WriteFile(kFile, "old\n");
  LoadedAlias aliases;
  EXPECT_EQ(Alias(kAliasDb).ExportAlias(kFile, 1), -1) << "not loaded";
  EXPECT_EQ(aliases.ExportAlias("/missing/aliases", 1), -1);
  {
    const FullDisk disk("/srv/tables");
    EXPECT_EQ(aliases.ExportAlias(kFile, 1), -1);
  }
  DamageTree(kAliasDb, "alias_info_table");
  EXPECT_EQ(aliases.ExportAlias(kFile, 1), -1);
  EXPECT_EQ(ReadFile(kFile), "old\n");
  EXPECT_THAT(ListDirectory("/srv/tables"), ElementsAre("aliases"));
}

TEST_F(AliasExport, GroupThatCannotBeReadIsNotTakenForAnEmptyOne) {
  Given("VALUES ('root', 'staff', 1, 1)");
  WriteFile(kFile, "old\n");
  // The package user cannot read the groups, so the members of staff are unknown, not absent.
  // Taken for an empty group, staff would leave root without recipients in the file and after the
  // switch.
  MustShell("chown -R Orvexa-Server: /srv/tables; chmod 600 /etc/group");
  {
    const AsPackageUser package_user;
    EXPECT_EQ(LoadedAlias().ExportAlias(kFile, 1), -1);
    EXPECT_EQ(SwitchRootAlias(kAliasDb), -1);
  }
  EXPECT_TRUE(Logged("group[staff] get fail"));
  EXPECT_EQ(ReadFile(kFile), "old\n");
  EXPECT_EQ(Rows(), "1:root=staff/1");
}

TEST_F(RootSwitch, RecipientsJoinTheSystemRootAndTheHoldersOfTheFirstDomain) {
  Given(
      "VALUES ('root', 'inner', 2, 1), ('root', 'x@y.test', 3, 1), ('ops', 'root', 2, 1), "
      "('inner', 'dave@corp.test', 0, 1), ('far', 'root', 2, 2)");
  ServeAccounts("ldap", "corp.test");
  AddUser({.name = "dave@corp.test"});
  ASSERT_EQ(SwitchRootAlias(kAliasDb), 0);
  EXPECT_EQ(Rows("1"),
            "0:root=admin/0 0:root=dave@corp.test/0 0:root=x@y.test/3 1:inner=dave@corp.test/0 "
            "1:ops=dave@corp.test/0 1:ops=x@y.test/3 2:far=root/2");
}

TEST_F(RootSwitch, RootStaysWhileARecipientCannotBeCarriedOver) {
  // gone is no account, so it cannot become a member of the system root. Nothing is moved then,
  // not even bob, because dropping root would lose a recipient.
  Given("VALUES ('root', 'bob', 0, 1), ('root', 'gone', 0, 1), ('ops', 'root', 2, 1)");
  const std::string before = Rows("1");
  EXPECT_EQ(SwitchRootAlias(kAliasDb), -1);
  EXPECT_EQ(Rows("1"), before);
}

}  // namespace
