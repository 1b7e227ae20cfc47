/*
 * Checks how user ids, names and mail directories map to each other, and how such a directory is
 * created, measured and deleted. The tests work on a real spool and switch to the package user
 * with AsPackageUser where the code has to manage with that account. Several put links into the
 * directory of alice, since she can write there: deleting, measuring and caching must neither
 * follow them nor change what they point to.
 */
#include <zarvtarnwell/account/account_paths.h>
#include <zarvtarnwell/account/control/no_owner_maildir.h>
#include <zarvtarnwell/platform/package/maildir.h>

#include <sys/stat.h>
#include <unistd.h>

#include "account/fixture.h"

namespace {

using namespace sandbox;
using namespace testing;
using namespace zarvtarnwell::account;
using zarvtarnwell::ErrorCode;

TEST(Maildir, EveryWayToAPathAgrees) {
  // The directory above the last one is the uid modulo 10000 in four digits: 10000 gives 0000 and
  // 123456 gives 3456.
  const struct {
    std::string type, domain, user;
    uid_t uid;
    std::string path;
  } kCases[] = {{"local", "", "first", 1000, "/var/spool/mail/@local/1000/1000"},
                {"win", "DOM", "DOM\\dave", 10000, "/var/spool/mail/DOM/0000/10000"},
                {"ldap", "example.org", "erin@example.org", 123456,
                 "/var/spool/mail/example.org/3456/123456"}};
  for (const auto& [type, domain, user, uid, expected] : kCases) {
    AddUser({.name = user, .uid = uid});
    ServeAccounts(type, domain);
    std::string path;
    EXPECT_EQ(mailDirPathGet(user, path), 0);
    EXPECT_EQ(path, expected);
    EXPECT_EQ(mailDirGet(uid), expected);
    EXPECT_EQ(Maildir(uid).path, expected);
    EXPECT_EQ(Maildir(expected).uid, uid);
  }
  // mailDirGet reports failure with an empty string, the constructors of Maildir with an
  // exception.
  EXPECT_EQ(mailDirGet(999), "");
  EXPECT_THAT([] { Maildir(999U); }, ThrowsCode(ErrorCode::kInternal, "uid format: 999"));
  EXPECT_THAT([] { Maildir("1026"); }, ThrowsCode(ErrorCode::kInternal, "from path: 1026 fail"));
  // Nothing follows the last slash, so the number cannot be parsed; the standard exception arrives
  // as one of the library's own.
  EXPECT_THAT([] { Maildir("/x/"); }, ThrowsCode(ErrorCode::kInternal, "invalid_argument: stoul"));
}

TEST(Maildir, AccountReachesTheDirectoryMadeForIt) {
  ServeAccounts();
  // This mask would cut a mode of 0770 down to 0700, so the mode has to be set apart from the
  // creation.
  umask(077);
  {
    const AsPackageUser package_user;
    ASSERT_EQ(mailDirPathCreate(1026, 100), 0);
    EXPECT_EQ(mailDirPathCreate(0, 0), -1);
  }
  EXPECT_EQ(OwnerOf(kAliceDir), "alice:users");
  EXPECT_EQ(ModeOf(kAliceDir), 0770);
  EXPECT_EQ(RunProgram({"runuser", "-u", "alice", "touch", kAliceDir + "/mine"}).status, 0);
  EXPECT_NE(RunProgram({"runuser", "-u", "alice", "touch", kAliceDir + "/../other"}).status, 0);

  // For a directory that exists, a second call still brings the group up to date.
  ASSERT_EQ(mailDirPathCreate(1026, 2000), 0);
  EXPECT_EQ(OwnerOf(kAliceDir), "alice:staff");
}

TEST(Maildir, DeleteRemovesAMaildirAndNothingElse) {
  WriteFile("/srv/1026/1026/precious", "x");
  WriteFile(kAliceDir + "/Maildir/cur/1", "x");
  // Deleting must remove the link but leave its target, which the check of `precious` below
  // proves.
  MustRun({"ln", "-s", "/srv/1026", kAliceDir + "/link"});
  MakeDirectory("/var/spool/mail/1026/1026");
  MakeDirectory("/var/spool/mail/@local/026/1026");

  // Each path misses the form in one way: outside the spool, through "..", without a domain, with
  // a bucket of three digits, without the last level, or with a null byte. A C function would read
  // the last one as the whole @local directory.
  for (const std::string& path :
       {std::string("/srv/1026/1026"), std::string("/var/spool/mail/../../srv/1026/1026"),
        std::string("/var/spool/mail/1026/1026"), std::string("/var/spool/mail/@local/026/1026"),
        std::string("/var/spool/mail/@local/1026"),
        std::string("/var/spool/mail/@local") + '\0' + "/1026/1026"}) {
    // Constructing from a bad path succeeds; `valid` is false and Delete throws.
    Maildir other(path);
    EXPECT_FALSE(other.valid) << path;
    EXPECT_THAT([&] { other.Delete(); }, ThrowsCode(ErrorCode::kInternal)) << path;
  }

  Maildir maildir(kAliceDir);
  EXPECT_TRUE(maildir.valid);
  maildir.Delete();
  EXPECT_FALSE(Exists(kAliceDir));
  EXPECT_TRUE(Exists("/srv/1026/1026/precious"));
  // Without this, the line logged by the first Delete would satisfy the check of the second, which
  // finds no directory.
  ClearLog();
  maildir.Delete();
  EXPECT_TRUE(Logged(LOG_ALERT, "mailbox(" + kAliceDir + ") deleted"));
}

TEST(Maildir, NoneIsValidWhenTheSpoolIsNoLink) {
  Remove("/var/spool/mail");
  EXPECT_THAT(BaseMaildir::IsLink, ThrowsCode(ErrorCode::kInternal, "stat mail shared fail"));
  // The spool is now a real directory, so even a well-formed path under it is not valid.
  MakeDirectory(kAliceDir);
  EXPECT_FALSE(BaseMaildir::Valid(kAliceDir));
}

TEST(Maildir, UsageCountsFoldersButNoLinkAndIsCached) {
  WriteFile(kAliceDir + "/.forward", "1");
  WriteFile(kAliceDir + "/Maildir/.Sent/cur/mail", std::string(20, 'x'));
  WriteFile(kAliceDir + "/@file", std::string(300, 'x'));
  // The expected usage is 1 + 20 + 300 = 321: neither these 4000 bytes nor the linked files count.
  WriteFile(kAliceDir + "/@index/data", std::string(4000, 'x'));
  WriteFile("/srv/secret/file", "name: secret\n");
  const std::string cache = kAliceDir + "/cached_info";
  MustRun({"ln", "-s", "/srv/secret", kAliceDir + "/directory"});
  // The cache is a link to a file with a `name` line, so a known name would show that it was
  // followed.
  MustRun({"ln", "-s", "/srv/secret/file", cache});
  MustRun({"chmod", "700", kAliceDir});

  const auto refresh = [] {
    const AsPackageUser package_user;
    // `before` holds what the old cache told; the second object reads the refreshed one.
    NoOwnerMaildir before(kAliceDir);
    before.RefreshCache();
    return std::pair(before, NoOwnerMaildir(kAliceDir));
  };
  const auto [unknown, measured] = refresh();
  EXPECT_FALSE(unknown.usage_known || unknown.name_known);
  EXPECT_TRUE(measured.usage_known);
  EXPECT_EQ(measured.usage, 321);
  EXPECT_EQ(ReadFile(cache), "usage: 321\n");
  EXPECT_EQ(ReadFile("/srv/secret/file"), "name: secret\n");

  WriteFile(cache, "usage: 1\nother\nname: Al: gone\n");
  EXPECT_EQ(refresh().second.name, "Al: gone");
  // The cache counts too, with the size it had before the rewrite: 321 + 30 = 351. Other lines are
  // kept, and a name may contain a colon.
  EXPECT_EQ(ReadFile(cache), "usage: 351\nother\nname: Al: gone\n");

  const FullDisk full(kAliceDir);
  EXPECT_THAT(refresh, ThrowsCode(ErrorCode::kFileSetKeyValue, "set key value fail: " + cache));
}

TEST(Maildir, CacheWithASecondNameLendsTheUserNothing) {
  MakeDirectory(kAliceDir);
  MustShell("chown alice:users " + kAliceDir + " && chmod 770 " + kAliceDir);
  WriteFile("/srv/secret", "token: s3cret\nname: root\n");
  MustRun({"chmod", "600", "/srv/secret"});
  // Alice can make this link herself where fs.protected_hardlinks is 0.
  const std::string cache = kAliceDir + "/cached_info";
  // A hard link is the same file as the secret, so writing in place or changing the owner would
  // affect both names. The refresh has to put a new file here.
  MustRun({"ln", "/srv/secret", cache});

  {
    const AsPackageUser package_user;
    NoOwnerMaildir maildir(kAliceDir);
    EXPECT_FALSE(maildir.name_known || maildir.usage_known);
    maildir.RefreshCache();
  }
  const Outcome seen = RunProgram({"runuser", "-u", "alice", "--", "cat", cache});
  EXPECT_EQ(seen.status, 0);
  // Alice can read the new cache, and nothing of the old content was carried over.
  EXPECT_THAT(seen.out, AllOf(StartsWith("usage: "), Not(HasSubstr("s3cret"))));
  EXPECT_EQ(ReadFile("/srv/secret"), "token: s3cret\nname: root\n");
  EXPECT_EQ(ModeOf("/srv/secret"), 0600);
}

TEST(Maildir, UsageDoesNotFollowItsOwnerToAnyDepth) {
  MakeDirectory(kAliceDir);
  ASSERT_EQ(chdir(kAliceDir.c_str()), 0);
  // Thirty levels of 201 bytes make a path of over 6000, beyond the 4096 that Linux accepts in one
  // call, hence the chdir at each level.
  const std::string name(200, 'd');
  for (int depth = 0; depth < 30; ++depth) {
    ASSERT_TRUE(mkdir(name.c_str(), 0700) == 0 && chdir(name.c_str()) == 0);
  }
  EXPECT_THAT([] { Maildir(kAliceDir).Usage(); }, ThrowsCode(ErrorCode::kFileEnumDir));
}

}  // namespace
