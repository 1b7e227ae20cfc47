/*
 * Tests how names, ids and settings become paths, domains and recipients, how databases change
 * places with their backups when the account type changes, and how the group cache for Dovecot is
 * written. MoveToBkpAccountFolder gets the type being left, the type being entered and then their
 * domains in the same order. It moves the current databases to kBackups under the old type and
 * domain and brings back those of the new. The backup tests also check the copies on other nodes,
 * what is left after a failure, and links planted in the way.
 */
#include <zarvtarnwell/account/account_paths.h>
#include <zarvtarnwell/account/dovecot_util.h>
#include <zarvtarnwell/conf/settings_db.h>
#include <zarvtarnwell/platform/os/file_replacer.h>
#include <zarvtarnwell/platform/package/paths.h>
#include <zarvtarnwell/policy/alias.h>

#include "account/fixture.h"

namespace {

using namespace sandbox;
using namespace testing;
using namespace zarvtarnwell;

const std::string kEtc = kEtcDir;
const std::string kBackups = "/var/spool/@Orvexa-Server/alias_bkp";

TEST(Names, FormMustBeThatOfTheAccountType) {
  EXPECT_EQ(userTypeCheck("alice"), -1) << "no settings yet";
  // Each name fits one type. A separator in first place does not count, so "@a@b" and "\a" are
  // local, and a backslash further on outranks the @, so "D\a@b" is a win name.
  const std::pair<std::string, std::string> kNames[] = {{"alice", "local"}, {"@a@b", "local"},
                                                        {"\\a", "local"},   {"D\\a@b", "win"},
                                                        {"a@b", "ldap"},    {"\\a@b", "ldap"}};
  for (const char* served : {"local", "ldap", "win"}) {
    ServeAccounts(served, "D");
    for (const auto& [name, type] : kNames) {
      EXPECT_EQ(userTypeCheck(name), type == served ? 0 : -2) << name << " under " << served;
    }
  }
  // The loop ended with type win and domain D, so a bare name gets that domain and a full one
  // stays as it is.
  EXPECT_THAT(GetFullNames({"b", "E\\a"}), ElementsAre("D\\b", "E\\a"));
  std::string path = "unchanged";
  // A local name conflicts with type win; the path must stay untouched on failure.
  EXPECT_EQ(mailDirPathGet("alice", path), -1);
  EXPECT_EQ(path, "unchanged");
  EXPECT_TRUE(Logged("checkUserType fail usertype conflict alice"));
}

TEST(Names, BadIdIsNeverRootAndCutPathIsNeverGiven) {
  unsigned int id = 7;
  // 4294967296 and 18446744073709551616 are 2^32 and 2^64, which would wrap around to 0, the id of
  // root.
  for (const char* text : {"", " ", "12ab", "-1", " -0", "4294967296", "18446744073709551616",
                           static_cast<const char*>(nullptr)}) {
    EXPECT_FALSE(ConvertToUID(text, id) || ConvertToGID(text, id)) << PrintToString(text);
  }
  // No refused text has written to `id`.
  EXPECT_EQ(id, 7);
  ASSERT_TRUE(ConvertToGID("1026", id));
  std::string name;
  EXPECT_EQ(getRealUserName(id, name), 0);
  EXPECT_EQ(name, "alice");
  EXPECT_EQ(getRealUserName(9999, name), -1);
  // Here a failure does clear the output, so the name found before cannot be taken for the answer.
  EXPECT_EQ(name, "");

  ServeAccounts();
  char buffer[64] = "";
  // A buffer as long as the path has no room for the terminating null; one byte more, as below, is
  // just enough.
  EXPECT_EQ(mailDirPathGet_c("alice", buffer, kAliceDir.size()), -1);
  EXPECT_EQ(mailDirPathGet_c("alice", buffer, -1), -1);
  EXPECT_EQ(mailDirPathGet_c("root", buffer, sizeof buffer), -1);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(mailDirPathGet_c("ALICE", buffer, kAliceDir.size() + 1), 0);
  EXPECT_EQ(buffer, kAliceDir);
}

TEST(Paths, DelegationDatabasesAreListedAndFilesGivenAway) {
  EXPECT_THAT(GetAllUserGroupDelegationConfigPaths(), IsEmpty());
  WriteFile(kEtc + "a.delegation.db", "");
  // SQLite's journal bears the name of the database with a suffix and must not be listed as
  // another one.
  WriteFile(kEtc + "a.delegation.db-journal", "");
  FileReplacer file(kEtc + "b.delegation.db", 0644);
  EXPECT_EQ(chownToOrvexaServer(kEtc + "a.delegation.db"), 0);
  // The owner is set before Commit, so the file has it as soon as it appears under its name.
  EXPECT_EQ(chownToOrvexaServer(file), 0);
  ASSERT_TRUE(file.Commit());

  const std::vector<std::string> paths = GetAllUserGroupDelegationConfigPaths();
  EXPECT_THAT(paths, ElementsAre(kEtc + "a.delegation.db", kEtc + "b.delegation.db"));
  EXPECT_THAT(paths, Each(ResultOf(OwnerOf, "Orvexa-Server:Orvexa-Server")));
}

TEST(Paths, DomainsComeInOrderOfIdAndInUtf8) {
  ServeAccounts();
  // Ids sort as numbers, so 2 comes before 10, although "10" is the smaller text.
  StoreSetting("virtual_multiple_domain", "10/b.test, 2/xn--bcher-kva.test");
  StoreSetting("additional_domain-2", "c.test, b.test");
  std::list<std::string> domains = {"stale"};
  // Domain 10 has no additional_domain setting yet, and that fails the whole load. The old content
  // of the list is gone even so.
  EXPECT_EQ(loadAllUtf8DomainList(domains), -1);
  EXPECT_THAT(domains, IsEmpty());
  StoreSetting("additional_domain-10", "c.test");
  EXPECT_EQ(loadAllUtf8DomainList(domains), 0);
  // Domain 2 gives bücher, c and b, domain 10 gives b and c. The two neighbouring b.test are
  // merged, while c.test, which has others in between, stays twice.
  EXPECT_THAT(domains, ElementsAre("bücher.test", "c.test", "b.test", "c.test"));
}

TEST(Recipients, AreTheServedUsersAndTheDomainsAliases) {
  // The first two differ only in case and become one recipient; the third belongs to a domain that
  // is not served.
  for (const char* name : {"DOM\\John", "DOM\\john", "OTHER\\eve", "Erin@example.org"}) {
    AddUser({.name = name});
  }
  EXPECT_THAT(GetValidMap(1), IsEmpty());
  ServeAccounts("win", "DOM");
  Alias aliases(kAliasDb);
  ASSERT_EQ(aliases.load(), 0);
  ASSERT_EQ(aliases.addMember({1, "Sales"}, {{"x@example.net", kMemberExternal}}), 0);
  EXPECT_THAT(GetValidMap(1), ElementsAre(Pair("john", true), Pair("sales", true)));
  ServeAccounts("ldap", "example.org");
  // The alias was added to domain 1 and so does not show up in domain 2.
  EXPECT_THAT(GetValidMap(2), ElementsAre(Pair("erin", true)));
}

// A database of the package user's, as the stores make them, with the one row `value`.
void MakeDatabase(const std::string& path, const std::string& value) {
  // The value goes into the statement as it is, so it must not contain a single quote.
  Sql(path, "CREATE TABLE t(v); INSERT INTO t VALUES('" + value + "');");
  MustRun({"chown", "Orvexa-Server:Orvexa-Server", path});
}

// Its row, or what keeps it from being read.
std::string RowOf(const std::string& path) {
  try {
    // Sql creates a file that is missing, so its existence is tested first. Errors become text, so
    // that a caller who polls or compares can go on.
    return Exists(path) ? Sql(path, "SELECT v FROM t;") : "";
  } catch (const std::exception& failure) {
    return path + " cannot be read: " + failure.what();
  }
}

TEST(Backup, DatabasesAreSwappedAndTheRestoredOnesSpread) {
  const std::string other = kEtc + "other.db";
  // The entry with an empty path must be passed over without failing the others.
  const std::map<std::string, std::string> databases = {{"", "none"},
                                                        {kAliasDb, "tarnwell_alias_db"},
                                                        {kSettingsDBPath, "settings"},
                                                        {other, "other"}};
  const Cluster cluster(2);
  cluster[0].Run([&] {
    MakeDatabase(kAliasDb, "local aliases");
    MakeDatabase(other, "local other");
    MoveToBkpAccountFolder(databases, "local", "ldap", "", "example.org");
    // There is no backup for ldap yet, so the old database leaves and nothing takes its place.
    EXPECT_FALSE(Exists(kAliasDb));
    // The name is type, underscore and domain, here empty. The alias database adds nothing to it,
    // others add a name of their own.
    EXPECT_THAT(ListDirectory(kBackups), IsSupersetOf({"local_", "local__other.db"}));

    MakeDatabase(kSettingsDBPath, "ldap settings");
    // The way back has to work with the rights of the package user too.
    const AsPackageUser package_user;
    MoveToBkpAccountFolder(databases, "ldap", "local", "example.org", "");
    EXPECT_EQ(RowOf(kBackups + "/ldap_example.org_tarnwell"), "ldap settings");
    EXPECT_EQ(RowOf(other), "local other");
  });
  // The other node gets its copy some time after the call returns, so the test has to poll.
  EXPECT_TRUE(Eventually(
      [&] { return cluster[1].Run([] { return RowOf(kAliasDb); }) == "local aliases"; }));
}

// The damage is this node's: the other nodes keep their copy, and this one gets it back.
TEST(Backup, DamagedRestoredDatabaseIsNotSentOverThePeersCopy) {
  const Cluster cluster(2);
  cluster[1].Run([] { MakeDatabase(kAliasDb, "peer aliases"); });
  cluster[0].Run([] {
    MakeDatabase(kAliasDb, "local aliases");
    MustRun({"mkdir", "-p", kBackups});
    const std::string restored = kBackups + "/ldap_example.org";
    MakeDatabase(restored, "ldap aliases");
    DamageSchema(restored);
    // Sent after the aliases, so its arrival shows that their push would have come first.
    MakeDatabase(kBackups + "/ldap_example.org_tarnwell", "ldap settings");
    MoveToBkpAccountFolder({{kAliasDb, "tarnwell_alias_db"}, {kSettingsDBPath, kSettingsDBPushKey}},
                           "local", "ldap", "", "example.org");
    EXPECT_TRUE(Logged("Not sending the damaged database " + std::string(kAliasDb)));
    // The damaged file is put aside under a new name, not deleted.
    EXPECT_THAT(ListDirectory(kEtc), Contains(StartsWith("alias.db.damaged-")));
  });
  EXPECT_TRUE(Eventually(
      [&] { return cluster[1].Run([] { return RowOf(kSettingsDBPath); }) == "ldap settings"; }));
  // This holds only after the wait above: checked earlier, it would pass even if a push of the
  // aliases were still on its way.
  EXPECT_EQ(cluster[1].Run([] { return RowOf(kAliasDb); }), "peer aliases");
  EXPECT_TRUE(
      Eventually([&] { return cluster[0].Run([] { return RowOf(kAliasDb); }) == "peer aliases"; }));
}

// The package user's, as the stores and the backups make them.
void WritePackageFile(const std::string& path, const std::string& content) {
  WriteFile(path, content);
  // The directory that holds the file goes to the package user as well.
  MustRun({"chown", "Orvexa-Server:Orvexa-Server", path, path.substr(0, path.rfind('/'))});
}

TEST(Backup, FailureCostsNoDatabase) {
  WritePackageFile(kAliasDb, "the only copy");
  const auto move = [](const std::string& left) {
    // The inner lambda keeps its own copy of `left`, which may be a temporary string.
    return [=] { MoveToBkpAccountFolder({{kAliasDb, "key"}}, left, "new", "a", "b"); };
  };
  WriteFile(kBackups, "in the way");
  EXPECT_THAT(move("old"), ThrowsCode(ErrorCode::kFileCheckDir, kBackups));
  Remove(kBackups);
  WritePackageFile(kBackups + "/new_b", "another");
  // This type would lead the backup out of its directory.
  EXPECT_THAT(move("../old"), ThrowsCode(ErrorCode::kInternal));
  {
    const FullDisk full(kBackups);
    EXPECT_THAT(move("old"), ThrowsCode(ErrorCode::kInternal, "move db fail"));
  }
  EXPECT_EQ(ReadFile(kAliasDb), "the only copy");
  // Nothing half-written is left of the backup that failed.
  EXPECT_THAT(ListDirectory(kBackups), ElementsAre("new_b"));

  // The restore breaks off halfway.
  WritePackageFile(kBackups + "/new_b", std::string(1 << 20, 'x'));
  const FullDisk full(kEtc);
  EXPECT_THAT(move("old"), ThrowsCode(ErrorCode::kInternal, "restore db fail"));
  // The database had already been moved out when the restore failed, so its only copy is now the
  // backup. The backup to restore is still there as well, and no partial file stands in for the
  // database.
  EXPECT_EQ(ReadFile(kBackups + "/old_a"), "the only copy");
  EXPECT_THAT(ListDirectory(kBackups), ElementsAre("new_b", "old_a"));
  EXPECT_FALSE(Exists(kAliasDb));
}

// The package user owns the backup directory and etc/, and so can put anything there at any moment:
// root restores no file but the package user's own database, and puts none where a link points.
TEST(Backup, NamesThatThePackageUserPlantedAreNeitherFollowedNorRestored) {
  const std::string restored = kBackups + "/ldap_example.org";
  const std::string left = kBackups + "/local_";
  const auto plant = [](const std::string& command) {
    // With -e the shell stops at the first command that fails, so a link that could not be planted
    // does not go unnoticed.
    MustRun({"runuser", "-u", "Orvexa-Server", "--", "sh", "-ec", command});
  };
  const auto move = [] {
    MoveToBkpAccountFolder({{kAliasDb, "tarnwell_alias_db"}}, "local", "ldap", "", "example.org");
  };
  Sql("/root/secret.db", "CREATE TABLE t(v); INSERT INTO t VALUES('secret');");
  MustRun({"chmod", "600", "/root/secret.db"});
  MustRun({"mkdir", "-m", "700", "/root/private"});
  MakeDatabase(kAliasDb, "local aliases");
  // A link to this one shows that the link itself is refused, even where the target belongs to the
  // package user.
  MakeDatabase("/var/spool/@Orvexa-Server/mine.db", "its own");
  plant("mkdir -p " + kBackups);

  // A pipe is among them because opening one for reading can block until somebody writes.
  for (const std::string planted :
       {"ln -s /root/secret.db", "ln -s /var/spool/@Orvexa-Server/mine.db", "mkfifo", "mkdir"}) {
    SCOPED_TRACE(planted);
    plant(planted + " " + restored);
    EXPECT_THAT(move, ThrowsCode(ErrorCode::kInternal, "restore db fail"));
    EXPECT_EQ(RowOf(kAliasDb), "local aliases");
    // The failed attempt leaves no local_ backup behind.
    EXPECT_THAT(ListDirectory(kBackups), ElementsAre("ldap_example.org"));
    plant("rm -r " + restored);
  }

  // The backup to leave is a link to a directory of root's.
  plant("ln -s /root/private " + left);
  move();
  // The link was replaced by the database itself, not followed into the directory of root.
  EXPECT_THAT(ListDirectory("/root/private"), IsEmpty());
  EXPECT_EQ(RowOf(left), "local aliases");
  EXPECT_FALSE(Exists(kAliasDb));

  // The database to leave is a link to root's.
  plant("rm " + left + "; ln -s /root/secret.db " + kAliasDb);
  // The database to leave must not be a link either: following it would copy root's secret into
  // the backup.
  EXPECT_THAT(move, ThrowsCode(ErrorCode::kInternal, "move db fail"));
  EXPECT_FALSE(Exists(left));
  EXPECT_EQ(RowOf("/root/secret.db"), "secret");

  // The backup directory is a link to root's.
  MakeDatabase("/root/private/ldap_example.org", "in the directory of root");
  // /root/private holds a file with just the name a restore looks for, so only a refusal of the
  // linked directory keeps it out.
  plant("rm -r " + std::string(kAliasDb) + " " + kBackups + "; ln -s /root/private " + kBackups);
  MakeDatabase(kAliasDb, "local aliases");
  EXPECT_THAT(move, ThrowsCode(ErrorCode::kInternal));
  EXPECT_EQ(RowOf(kAliasDb), "local aliases");
  EXPECT_THAT(ListDirectory("/root/private"), ElementsAre("ldap_example.org"));
}

constexpr char kGroupCache[] = "/var/run/dovecot/zarv_group_cache_file";

TEST(GroupCache, HasALineForEachNameAndSurvivesAFailedWrite) {
  using dovecot::generateDovecotGroupCache;
  // No group has the id 4444, so the user's line stays empty.
  AddUser({.name = "lonely", .gid = 4444});
  std::string many = "users";
  // With `users` this makes 41 groups for carol, which must all be in her line.
  for (int i = 0; i < 40; ++i) {
    AddGroup("g" + std::to_string(i), {"carol"});
    many += ",g" + std::to_string(i);
  }
  // The directory does not exist yet, so the file cannot be opened.
  EXPECT_EQ(generateDovecotGroupCache({"bob"}, false), -1);
  EXPECT_TRUE(Logged("Failed to open file"));

  MakeDirectory("/run/dovecot");
  // The cache keeps the order, the spelling and the repetition of the names, and an unknown user
  // gets an empty line.
  ASSERT_EQ(generateDovecotGroupCache({"Bob", "ghost", "lonely", "carol", "Bob"}, true), 0);
  const std::string expected =
      "Bob=users,staff\nghost=\nlonely=\ncarol=" + many + "\nBob=users,staff\n";
  EXPECT_EQ(ReadFile(kGroupCache), expected);
  EXPECT_EQ(ModeOf(kGroupCache), 0600);

  // Written as it is, this name would end its line early and add an entry for carol.
  EXPECT_EQ(generateDovecotGroupCache({"carol=staff\nx"}, true), -1);
  const FullDisk full("/run/dovecot");
  EXPECT_EQ(generateDovecotGroupCache({"alice"}, false), -1);
  // The earlier cache survives the full disk unchanged, and the size of 1 below shows that no
  // temporary file remains.
  EXPECT_EQ(ReadFile(kGroupCache), expected);
  EXPECT_THAT(ListDirectory("/run/dovecot"), SizeIs(1));
}

TEST(GroupCache, GeneratorCoversTheServedUsersOfARunningDovecot) {
  const std::string generator = std::string(kTargetDir) + "/bin/zarv_gen_dovecot_group_cache";
  AddGroup("sales@example.org", {"erin@example.org"});
  AddUser({.name = "erin@example.org"});
  EXPECT_FALSE(dovecot::isDovecotRunning());
  MustRun({kDovecotScript, "start"});
  EXPECT_TRUE(dovecot::isDovecotRunning());

  // Without settings there is no account type to choose the users by, and the generator exits with
  // 1.
  EXPECT_EQ(RunProgram({generator, "generate"}).status, 1) << "no settings yet";
  ServeAccounts("ldap", "example.org");
  MustRun({generator, "generate"});
  EXPECT_EQ(ReadFile(kGroupCache), "erin@example.org=users,sales@example.org\n");
}

}  // namespace
