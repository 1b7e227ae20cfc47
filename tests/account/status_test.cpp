/*
 * Checks the status word that an account gets from each of its possible sources: the local expiry
 * day, the cached database of a Windows domain, and an LDAP server with a password policy. Each
 * test picks the source with ServeAccounts, builds the data behind it, and asks through
 * ExpectStatuses or ExpectNoAnswer. Those two call both the function that gives words and the one
 * that gives flags, so the two have to agree. A source that is busy, damaged or out of reach must
 * give a negative result and not a guess.
 */
#include <zarvtarnwell/account/abnormal.h>
#include <zarvtarnwell/platform/os/descriptor.h>
#include <zarvtarnwell/platform/os/ldap.h>
#include <zarvtarnwell/platform/sdk/domain_account_db.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <csignal>
#include <ctime>

#include "account/fixture.h"

namespace {

using namespace sandbox;
using namespace testing;
using namespace zarvtarnwell;

using Statuses = std::map<std::string, std::string>;

// In seconds. Local expiry is counted in whole days since 1970, hence the division by this below.
constexpr long kDay = 86400;

// Asks as the package's programs do.
void ExpectStatuses(const Statuses& expected) {
  std::vector<std::string> names;
  std::map<std::string, bool> expected_flags;
  for (const auto& [name, word] : expected) {
    names.push_back(name);
    // The flag form has just two answers: true stands for every word other than "normal".
    expected_flags[name] = word != "normal";
  }
  // Lasts to the end of the function, so both calls run as the package's user.
  const AsPackageUser package_user;
  // The call has to empty the map first: the whole map is compared, so the stale entry would make
  // the test fail if it stayed.
  Statuses words = {{"stale", "normal"}};
  EXPECT_EQ(userAbnormalStatusStrGet(names, words), 0);
  EXPECT_EQ(words, expected);
  std::map<std::string, bool> flags;
  EXPECT_EQ(userAbnormalStatusGet(names, flags), 0);
  EXPECT_EQ(flags, expected_flags);
}

// The log is cleared first, so that a message from an earlier step cannot pass for this one. Both
// calls must return the same code, and the word form must leave its map empty.
void ExpectNoAnswer(int result, const std::string& logged) {
  ClearLog();
  Statuses words;
  EXPECT_EQ(userAbnormalStatusStrGet({"someone"}, words), result) << logged;
  EXPECT_THAT(words, IsEmpty());
  std::map<std::string, bool> flags;
  EXPECT_EQ(userAbnormalStatusGet({"someone"}, flags), result);
  EXPECT_TRUE(Logged(logged)) << logged;
}

TEST(Status, LocalAccountsGoByTheirExpiryDay) {
  ExpectNoAnswer(-1, "Cannot get the account_type");
  ServeAccounts();
  // An account that expires today counts as expired already. The later one is two days ahead, so
  // it is still in the future if midnight passes during the test.
  const long today = time(nullptr) / kDay;
  // Days 0 and 1 give "disable" instead of "expired".
  AddUser({.name = "zero", .expiry_day = 0});
  AddUser({.name = "one", .expiry_day = 1});
  AddUser({.name = "today", .expiry_day = today});
  AddUser({.name = "later", .expiry_day = today + 2});
  // This account has a passwd line but no shadow entry, hence no expiry day, and is normal. A name
  // with no account at all, such as ghost, is "disable".
  AppendFile("/etc/passwd", "shadowless:x:5000:100::/:/bin/sh\n");
  ExpectStatuses({{"ALICE", "normal"},
                  {"zero", "disable"},
                  {"one", "disable"},
                  {"today", "expired"},
                  {"later", "normal"},
                  {"shadowless", "normal"},
                  {"ghost", "disable"}});
}

// The Windows time that is so many seconds from now, as an SQL text.
std::string FileTime(long from_now) {
  // Windows counts units of 100 ns from 1601, which is 11644473600 seconds before 1970. Unix time
  // 0 thus becomes 116444736000000000. The quotes are part of the result because the columns hold
  // text.
  return "'" + std::to_string((time(nullptr) + from_now + 11'644'473'600) * 10'000'000) + "'";
}

// Lockouts last for an hour.
void MakeDomainCache() {
  // SQLite creates the database file but not its directory, so this comes first, and the mode can
  // be set only once the file exists. The duration is a negative count of 100 ns units:
  // 36000000000 of them are 3600 seconds. The row for OTHER has a different duration, so reading
  // the wrong domain's row shows.
  MakeDirectory("/usr/zarv/etc/private");
  Sql(kDomainAccountDB, R"(
      CREATE TABLE dominfo (domain TEXT, lockoutDuration TEXT);
      CREATE TABLE domuser (domain TEXT, Name TEXT, AccountExpires TEXT, LockoutTime TEXT,
                            AccountEnable TEXT);
      INSERT INTO dominfo VALUES ('DOM', '-36000000000'), ('OTHER', '0'))");
  chmod(kDomainAccountDB, 0600);
}

TEST(Status, DomainAccountsGoByTheCache) {
  ServeAccounts("win", "dom");
  // Without a cache an account is taken as normal, not as an error.
  ExpectStatuses({{"DOM\\no cache yet", "normal"}});

  MakeDomainCache();
  // The rows fix the order of the checks: a disabled account is "disable" even when expired and
  // locked, and an expired one is "expired" even when locked. Both '0' and the largest 64-bit
  // number mean that an account does not expire. A lock set 60 seconds ago holds, while one set
  // 3700 seconds ago has outlived the 3600.
  const struct {
    std::string name, expires, locked, enabled, word;
  } kUsers[] = {
      {"DOM\\plain", "NULL", "NULL", "NULL", "normal"},
      {"DOM\\off", FileTime(-60), FileTime(-60), "'0'", "disable"},
      {"DOM\\expired", FileTime(-60), FileTime(-60), "'1'", "expired"},
      {"DOM\\expires", FileTime(kDay), "'0'", "'1'", "normal"},
      {"DOM\\locked", "'9223372036854775807'", FileTime(-60), "'1'", "lockout"},
      {"DOM\\locked and expires", FileTime(kDay), FileTime(-60), "'1'", "lockout"},
      {"DOM\\was locked", "'0'", FileTime(-3700), "'1'", "normal"},
  };
  // A name that the cache lacks is normal, unlike a missing local account, which is "disable".
  Statuses expected = {{"DOM\\unknown", "normal"}};
  for (const auto& [name, expires, locked, enabled, word] : kUsers) {
    Sql(kDomainAccountDB, "INSERT INTO domuser VALUES ('DOM', '" + name + "', " + expires + ", " +
                              locked + ", " + enabled + ")");
    expected[name] = word;
  }
  ExpectStatuses(expected);

  // A duration of 0 means that a lock does not run out, so the one from 3700 seconds ago holds
  // again. A lockout time of 0 still means not locked.
  Sql(kDomainAccountDB, "UPDATE dominfo SET lockoutDuration = '0'");
  ExpectStatuses({{"DOM\\was locked", "lockout"}, {"DOM\\expires", "normal"}});

  // The domain ignores case, and so the cache's spelling is not the caller's.
  ExpectStatuses({{"dom\\off", "disable"}, {"DOM\\OFF", "disable"}, {"Dom\\Locked", "lockout"}});
}

TEST(Status, BusyOrBrokenDomainCacheGivesNoAnswer) {
  ServeAccounts("win", "DOM");
  MakeDomainCache();
  // A running update gives -2, which a caller can tell from the -1 of a broken cache. Each mark is
  // removed again so that the next one is tested alone.
  for (const char* mark : {"/tmp/domain_updating", "/tmp/domain_group.pid"}) {
    WriteFile(mark, "1\n");
    ExpectNoAnswer(-2, "user check abnormal status Fail -2");
    Remove(mark);
  }
  // The damage goes from the last step back to the first: the list of users, then the domain's
  // lockout duration, then the file itself. Every message is that of the earliest step that fails,
  // so this order lets each be seen.
  Sql(kDomainAccountDB, "DROP TABLE domuser");
  ExpectNoAnswer(-1, "enum db fail");
  Sql(kDomainAccountDB, "DELETE FROM dominfo WHERE domain = 'DOM'");
  ExpectNoAnswer(-1, "get lockout duration fail");
  WriteFile(kDomainAccountDB, std::string(4096, 'x'));
  ExpectNoAnswer(-1, "DB integrity check failed");
}

// Anybody may make these names in /tmp before the domain's tools do.
TEST(Status, MarksThatAnAccountPlantsNeitherBlockNorFillTheAnswer) {
  ServeAccounts("win", "DOM");
  MakeDomainCache();
  Sql(kDomainAccountDB, "INSERT INTO domuser VALUES ('DOM', 'DOM\\off', '0', '0', '0')");
  // Opening the fifo for reading waits for a writer, /dev/zero has no end, and the sparse 3 GiB
  // file is more than the limited memory holds. A plain open and read of any of them would hang or
  // fail.
  MustShell(
      "runuser -u alice -- sh -ec 'mkfifo /tmp/domain_list.pid; "
      "ln -s /dev/zero /tmp/domain_user.pid; truncate -s 3G /tmp/domain_group.pid'");

  // Runs as a job of its own, so the memory limit stays out of the test's process and a hang can
  // be noticed from outside.
  Job<int> status([] {
    LimitMemory();
    const AsPackageUser package_user;
    Statuses words;
    return userAbnormalStatusStrGet({"DOM\\off"}, words);
  });
  // Wait alone would hang along with the job, so the time is bounded here first.
  ASSERT_TRUE(Eventually([&] { return !status.Running(); })) << "hangs";
  EXPECT_EQ(status.Wait(), 0);
  ExpectStatuses({{"DOM\\off", "disable"}});
}

// Only root's tools say that the cache is being updated; an account that says so is not heard.
TEST(Status, MarksThatAnAccountMakesDoNotSilenceTheAnswer) {
  ServeAccounts("win", "DOM");
  MakeDomainCache();
  Sql(kDomainAccountDB, "INSERT INTO domuser VALUES ('DOM', 'DOM\\off', '0', '0', '0')");
  // The test itself writes this file, so a link from Alice leads to a file that is not hers. Going
  // by the owner of the link's target alone would take her link for a genuine mark.
  WriteFile("/srv/pid", "1\n");
  for (const char* planting : {
           "touch /tmp/domain_updating",
           "ln -s /srv/pid /tmp/domain_updating",
           "echo $$ >/tmp/domain_list.pid",
           "ln -s /srv/pid /tmp/domain_user.pid",
           "echo 1 >/tmp/domain_group.pid",
       }) {
    // No shell stands between, so $$ is expanded by Alice's own shell and names a process of hers.
    MustRun({"runuser", "-u", "alice", "--", "sh", "-c", planting});
    ExpectStatuses({{"DOM\\off", "disable"}});
    // One mark at a time, so that each is judged by itself. The pattern needs a shell.
    MustShell("rm -f /tmp/domain_*");
  }
}

constexpr char kUri[] = "ldap://127.0.0.1";
const std::string kBase = "dc=example,dc=org";
// Built from kBase, so it must stay below it: these strings are initialised in the order of their
// definition.
const std::string kPolicy = "cn=default," + kBase;

// The directory's form of a time, in UTC with a closing Z, such as 20200102030405Z.
std::string LdapTime(long from_now) {
  return MustRun(
      {"date", "-u", "-d", "@" + std::to_string(time(nullptr) + from_now), "+%Y%m%d%H%M%SZ"});
}

// One LDIF entry, ended by an empty line. The attributes are whole lines pasted in as they are,
// several of them joined by line breaks. Every account's password is "right".
std::string LdapUser(const std::string& name, const std::string& attributes) {
  return "dn: uid=" + name + ",ou=people," + kBase + "\nobjectClass: account\n" +
         "objectClass: posixAccount\nuid: " + name + "\ncn: " + name +
         "\nuidNumber: 1\ngidNumber: 1\nhomeDirectory: /\nuserPassword: right\n" + attributes +
         "\n\n";
}

// One wrong password locks an account for an hour, and a password lasts for ten days.
void StartSlapd(const std::string& users, const std::string& options = "",
                const std::string& uris = kUri) {
  MakeDirectory("/tmp/slapd/data");
  // The options come first because server-wide settings such as the certificate have to stand
  // before the database section.
  WriteFile("/tmp/slapd/conf", options + R"(
include /etc/ldap/schema/core.schema
include /etc/ldap/schema/cosine.schema
include /etc/ldap/schema/nis.schema
moduleload back_mdb
moduleload ppolicy
database mdb
directory /tmp/slapd/data
dbnosync
suffix dc=example,dc=org
access to * by users read by anonymous auth
overlay ppolicy
ppolicy_default cn=default,dc=example,dc=org
rootdn cn=root,dc=example,dc=org
)");
  // Entries are loaded while the server is down. This way they can carry attributes that the
  // server otherwise keeps for itself, such as pwdChangedTime. The reader account is the one that
  // Bind configures.
  MustRun({"slapadd", "-q", "-f", "/tmp/slapd/conf"}, R"(dn: dc=example,dc=org
objectClass: domain

dn: ou=people,dc=example,dc=org
objectClass: organizationalUnit

dn: cn=default,dc=example,dc=org
objectClass: device
objectClass: pwdPolicy
pwdAttribute: userPassword
pwdLockout: TRUE
pwdMaxFailure: 1
pwdLockoutDuration: 3600
pwdMaxAge: 864000

)" + LdapUser("reader", "") + users);
  // slapd goes into the background by itself, so callers wait until a login works before they rely
  // on it.
  MustRun({"slapd", "-f", "/tmp/slapd/conf", "-h", uris});
}

// A failed try is not free of effect: under the policy above, one wrong password locks the account
// for an hour.
bool LogsIn(const std::string& name, const std::string& password) {
  const std::string dn = "uid=" + name + ",ou=people," + kBase;
  return RunProgram({"ldapwhoami", "-x", "-H", kUri, "-D", dn, "-w", password}).status == 0;
}

// Contacts no server: it writes the client's settings, with which the calls under test then bind
// as reader.
void Bind(const std::string& password, const std::string& uri = kUri, bool start_tls = false) {
  WriteFile(kLdapClientConf, R"({"uri": ")" + uri + R"(", "start_tls": )" +
                                 (start_tls ? "true" : "false") + R"(, "base": ")" + kBase +
                                 R"(", "password_policy": ")" + kPolicy +
                                 R"(", "bind_dn": "uid=reader,ou=people,)" + kBase +
                                 R"(", "bind_password": ")" + password + "\"}");
  chmod(kLdapClientConf, 0600);
}

TEST(Status, LdapAccountsGoByTheServersPasswordPolicy) {
  ServeAccounts("ldap", "example.org");
  // There are no client settings yet. Once Bind has written them, the error changes to a failed
  // query, since no server is running.
  ExpectNoAnswer(-1, "Failed to get ldap info");
  Bind("right");
  ExpectNoAnswer(-1, "Failed to query ldap.");

  // Eleven days is past the pwdMaxAge of 864000 seconds, or ten days. The nine days of fresh are
  // within it.
  const std::string old = "pwdChangedTime: " + LdapTime(-11 * kDay);
  // Mistyped has no attribute because it is locked by a real failed login below. The lock time
  // 000001010000Z stands for a lock without end, and a lock goes before a pending reset. The
  // exempt entry names a policy other than the default, so the ten days do not bind it. A time
  // that cannot be read counts as normal but is logged.
  const struct {
    std::string name, attributes, word;
  } kUsers[] = {
      {"fresh", "pwdChangedTime: " + LdapTime(-9 * kDay), "normal"},
      {"Mistyped", "", "lockout"},
      {"banned", "pwdAccountLockedTime: 000001010000Z\npwdReset: TRUE", "lockout"},
      {"forgiven", "pwdAccountLockedTime: " + LdapTime(-3700), "normal"},
      {"reset", "pwdReset: TRUE", "mustchange"},
      {"old", old, "pwexpired"},
      {"exempt", old + "\npwdPolicySubentry: cn=other," + kBase, "normal"},
      {"garbled", "pwdChangedTime: 2020010100+0100", "normal"},
  };
  std::string entries;
  // The name "*)(uid=*" must be searched for literally: put into a filter as it is, it would match
  // other entries instead of being unknown. The other name is not in the directory, and its local
  // expiry day of 2 decides.
  Statuses expected = {{"gone@example.org", "expired"}, {"*)(uid=*", "disable"}};
  AddUser({.name = "gone@example.org", .expiry_day = 2});
  for (const auto& [name, attributes, word] : kUsers) {
    entries += LdapUser(name, attributes);
    AddUser({.name = name + "@example.org"});
    expected[name + "@example.org"] = word;
  }
  // More than the server gives in one answer.
  for (int i = 0; i < 600; ++i) {
    entries += LdapUser("crowd" + std::to_string(i), "pwdReset: TRUE");
    expected["crowd" + std::to_string(i)] = "mustchange";
  }
  StartSlapd(entries);
  ASSERT_TRUE(Eventually([] { return LogsIn("reader", "right"); }));
  // This is the wrong password that locks Mistyped. It must come after the wait above, since a
  // login also fails while the server is not up yet.
  ASSERT_FALSE(LogsIn("mistyped", "wrong"));

  ExpectStatuses(expected);
  EXPECT_TRUE(Logged("get ldap user abnormal status fail garbled@example.org"));
  // The server is of the same opinion.
  EXPECT_TRUE(LogsIn("fresh", "right") && LogsIn("forgiven", "right"));
  EXPECT_FALSE(LogsIn("mistyped", "right") || LogsIn("banned", "right") || LogsIn("old", "right"));

  // Must stay last: trying this password also locks the reader account under the policy.
  Bind("wrong");
  ExpectNoAnswer(-1, "Cannot get the ldap user check expired status");
}

// The directory compares names without regard to case beyond ASCII too, and finds each entry under
// every spelling: each spelling must get the entry's own word.
TEST(Status, LdapAccountIsFoundUnderEverySpellingThatTheDirectoryTakes) {
  ServeAccounts("ldap", "example.org");
  Bind("right");
  // The entries differ in their words, so a name matched to the wrong entry shows up as well as
  // one not found.
  StartSlapd(LdapUser("Émile", "pwdAccountLockedTime: 000001010000Z") +
             LdapUser("Zoë", "pwdReset: TRUE") +
             LdapUser("Öystein", "pwdAccountLockedTime: " + LdapTime(-60)) +
             LdapUser("Mixed", "pwdReset: TRUE"));
  ASSERT_TRUE(Eventually([] { return LogsIn("reader", "right"); }));
  const Statuses expected = {{"émile", "lockout"},
                             {"ÉMILE", "lockout"},
                             {"Émile@example.org", "lockout"},
                             {"ZOË", "mustchange"},
                             {"zoë@EXAMPLE.ORG", "mustchange"},
                             {"öystein@example.org", "lockout"},
                             {"ÖYSTEIN", "lockout"},
                             // With the accent as a character of its own.
                             {"E\xCC\x81MILE", "lockout"},
                             {"zoe\xCC\x88", "mustchange"},
                             {"mixed", "mustchange"}};
  // As local accounts they are all in order.
  for (const auto& [name, word] : expected) AddUser({.name = name});
  // The server is of the same opinion.
  for (const char* spelling : {"émile", "ZOË", "öystein", "E\xCC\x81MILE", "zoe\xCC\x88"}) {
    // ldapsearch also succeeds when nothing matches, so the output has to be looked at: it starts
    // with "dn" only if an entry was found.
    EXPECT_THAT(
        MustRun({"ldapsearch", "-x", "-LLL", "-H", kUri, "-D", "uid=reader,ou=people," + kBase,
                 "-w", "right", "-b", kBase, std::string("(uid=") + spelling + ")", "dn"}),
        StartsWith("dn"))
        << spelling;
  }
  ExpectStatuses(expected);
}

TEST(Status, LdapOverTlsNeedsACertificateThatTheHostTrusts) {
  ServeAccounts("ldap", "example.org");
  // The certificate is its own issuer, so trusting it means naming it as an authority. It carries
  // the address as an alternative name because the URI holds an address, not the name in the
  // subject.
  MustShell(
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=directory "
      "-addext subjectAltName=IP:127.0.0.1 -keyout /tmp/key -out /tmp/certificate");
  const std::string secure_uri = "ldaps://127.0.0.1";
  // It also listens without TLS, since LogsIn and the STARTTLS round use the plain URI.
  StartSlapd(LdapUser("reset", "pwdReset: TRUE"),
             "TLSCertificateFile /tmp/certificate\nTLSCertificateKeyFile /tmp/key",
             secure_uri + " " + kUri);
  ASSERT_TRUE(Eventually([] { return LogsIn("reader", "right"); }));

  // In a process each, since a process reads ldap.conf once.
  for (const bool start_tls : {false, true}) {
    Bind("right", start_tls ? kUri : secure_uri, start_tls);
    // With an empty file nothing vouches for the certificate, and the query must fail instead of
    // going on unverified. The second job differs only in trusting it.
    WriteFile("/etc/ldap/ldap.conf", "");
    Job([] { ExpectNoAnswer(-1, "Failed to query ldap."); }).Wait();
    WriteFile("/etc/ldap/ldap.conf", "TLS_CACERT /tmp/certificate\n");
    Job([] { ExpectStatuses({{"reset", "mustchange"}}); }).Wait();
  }
}

TEST(Status, LdapServerThatHangsUpDoesNotKillTheCaller) {
  ServeAccounts("ldap", "example.org");
  // Stands in for the server at port 389, the default of the plain ldap URI that Bind writes.
  const UniqueFd listener(socket(AF_INET, SOCK_STREAM, 0));
  const sockaddr_in address = {AF_INET, htons(389), {htonl(INADDR_LOOPBACK)}, {}};
  ASSERT_EQ(bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener.get(), 1), 0);
  // It accepts the bind. Closing with the request unread then resets the connection.
  Job server([&] {
    constexpr char kBound[] = {0x30, 12, 2, 1, 1, 0x61, 7, 10, 1, 0, 4, 0, 4, 0};
    // Reads a single byte of the request, so the rest is still unread when client is closed at the
    // end of the round. The loop ends once accept fails.
    while (const UniqueFd client{accept(listener.get(), nullptr, nullptr)}) {
      char first;
      recv(client.get(), &first, 1, 0);
      send(client.get(), kBound, sizeof kBound, MSG_NOSIGNAL);
    }
  });

  // A signal ignored by whoever started the test would stay ignored and hide the problem. With the
  // default action a SIGPIPE ends this process.
  signal(SIGPIPE, SIG_DFL);
  Bind("right");
  // Which of the client's calls meets the reset is a matter of timing.
  for (int i = 0; i < 20; ++i) ExpectNoAnswer(-1, "Failed to query ldap.");
  // Makes the waiting accept fail, which ends the server's loop. Without it the next line would
  // not return.
  shutdown(listener.get(), SHUT_RDWR);
  server.Wait();
}

}  // namespace
