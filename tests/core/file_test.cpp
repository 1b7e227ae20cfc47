/*
 * These tests cover helpers for files, locks, paths, hooks, processes and Postfix tables, mostly
 * by looking at what is left on disk after a success and after a failure. Many run the helper with
 * lowered rights, on a full disk or against files planted by another account. The sysinfo function
 * defined here replaces the C library's in the whole program and passes on real figures until a
 * test sets reported_memory. The daemon and lock tests start other processes and wait for their
 * state to be reached before they go on, since a race would make the result meaningless.
 */
#include <zarvtarnwell/core/utils/file.h>
#include <zarvtarnwell/core/utils/process.h>
#include <zarvtarnwell/platform/os/error.h>
#include <zarvtarnwell/platform/os/exec.h>
#include <zarvtarnwell/platform/package/paths.h>

#include <gmock/gmock.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "core/postfix_table.h"
#include "support/sandbox.h"

namespace {

// What sysinfo reports as the total memory, once a test has set it; a unit of 0 makes it fail.
struct Memory {
  // The amount in bytes is total times unit.
  unsigned long total;
  unsigned int unit;
};
std::optional<Memory> reported_memory;

}  // namespace

// Takes the place of the C library's, for the library under test too: no node can be given an
// amount of memory of the test's choosing.
extern "C" int sysinfo(struct sysinfo* info) noexcept {
  // The raw system call is needed because calling sysinfo() here would call this very function
  // again. It also fills the fields that a test does not set.
  if (syscall(SYS_sysinfo, info) != 0) return -1;
  if (!reported_memory) return 0;
  if (reported_memory->unit == 0) {
    errno = EFAULT;
    return -1;
  }
  info->totalram = reported_memory->total;
  info->mem_unit = reported_memory->unit;
  return 0;
}

namespace {

using namespace sandbox;
using namespace zarvtarnwell;
using testing::ElementsAre;

// The templates are writable arrays because the chosen name is written over the X's. Success is 0
// and not a descriptor, and the caller refers to the file by that name.
TEST(TemporaryFile, ExistsExactlyWhenTheCallSucceeds) {
  char missing[] = "/no/such/XXXXXX";
  char too_short[] = "XXXXXX";
  EXPECT_EQ(orxMkstemp(missing), -1);
  EXPECT_EQ(orxMkstemp(too_short), -1);

  char pattern[] = "/tmp/tXXXXXX";
  ASSERT_EQ(orxMkstemp(pattern), 0);
  EXPECT_EQ(ModeOf(pattern), 0600);
  EXPECT_EQ(renameTmpFileAndChmod(pattern, "/tmp/final"), 0);
  EXPECT_EQ(ModeOf("/tmp/final"), 0644);
  // The first call has moved the file away, so the same name fails the second time.
  EXPECT_EQ(renameTmpFileAndChmod(pattern, "/tmp/final"), -1);
}

TEST(PopenToFile, FailedWriteIsReported) {
  // /dev/full accepts the open and refuses the data. With buffered output the error may appear as
  // late as the final flush, so that result has to count too.
  for (const auto& [path, result] : {std::pair{"/tmp/copy", 0}, {"/dev/full", -1}}) {
    // Each round opens the source again, because the copy reads it to its end and leaves closing
    // it to the caller.
    FILE* input = fopen("/etc/passwd", "r");
    EXPECT_EQ(PopenToFile(input, path, "w"), result);
    fclose(input);
  }
  EXPECT_EQ(ReadFile("/tmp/copy"), ReadFile("/etc/passwd"));
}

TEST(LockFile, ExcludesOtherProcessesAndRefusesLinks) {
  int fd = -1;
  ASSERT_TRUE(oxrFileLockByFile("/tmp/lock", /*exclusive=*/false, &fd));
  EXPECT_EQ(OwnerOf("/tmp/lock"), "Orvexa-Server:Orvexa-Server");
  // Another shared lock fits beside the shared one held here, while an exclusive one is turned
  // away with status 1 until the unlock.
  EXPECT_EQ(Shell("flock -ns /tmp/lock true").status, 0);
  EXPECT_EQ(Shell("flock -nx /tmp/lock true").status, 1);
  EXPECT_TRUE(oxrFileUnlockByFile(fd));
  EXPECT_EQ(Shell("flock -nx /tmp/lock true").status, 0);

  MustShell("cd /tmp; touch victim; ln -s victim soft; ln victim hard; ln -s absent dangling");
  for (const char* link : {"/tmp/soft", "/tmp/hard", "/tmp/dangling"}) {
    EXPECT_FALSE(oxrFileLockByFile(link, true, &fd)) << link;
    EXPECT_EQ(WLIBCErrGet(), kErrOpen);
  }
  // Locking gives the file to the package user. Following the soft or the hard link would have
  // changed the owner of victim, and the dangling one would have created absent.
  EXPECT_EQ(OwnerOf("/tmp/victim"), "root:root");
  EXPECT_FALSE(Exists("/tmp/absent"));
  // The refused calls leave no descriptor behind that could be unlocked.
  EXPECT_FALSE(oxrFileUnlockByFile(fd));
  EXPECT_EQ(WLIBCErrGet(), kErrBadParameter);
}

// Whoever can open a lock file can hold the lock.
TEST(LockFile, NoAccountCanHoldIt) {
  const auto alice_holds = [] {
    return Shell("runuser -u alice -- flock -n /tmp/lock true").status == 0;
  };
  int fd = -1;
  ASSERT_TRUE(oxrFileLockByFile("/tmp/lock", /*exclusive=*/true, &fd));
  EXPECT_EQ(ModeOf("/tmp/lock"), 0600);
  EXPECT_TRUE(oxrFileUnlockByFile(fd));
  EXPECT_FALSE(alice_holds());

  // Open to all, as earlier releases left it, and opened by alice then; or made by alice first.
  for (const char* planting :
       {"chmod 666 /tmp/lock", "rm /tmp/lock && runuser -u alice touch /tmp/lock"}) {
    MustShell(planting);
    // The lock is held by a background process that outlives this command. Its output is
    // redirected so that no one waits for it to close.
    MustShell("runuser -u alice -- sh -c '{ flock -s /tmp/lock sleep 600 >/dev/null 2>&1 & }'");
    // Until the lock is really held, the attempt below would prove nothing.
    ASSERT_TRUE(Eventually([] { return Shell("flock -n /tmp/lock true").status != 0; }))
        << planting;
    // A separate process makes the attempt, so that a lock that blocks shows as a failed
    // expectation instead of stopping the test for good.
    Job<int> locking([] {
      int held = -1;
      return oxrFileLockByFile("/tmp/lock", /*exclusive=*/true, &held) ? held : -1;
    });
    ASSERT_TRUE(Eventually([&] { return !locking.Running(); })) << planting << " holds it up";
    // The other account still holds its lock on the file it opened. An exclusive lock can succeed
    // beside that one just because it is taken on a new file under the same name.
    EXPECT_GE(locking.Wait(), 0) << planting;
    EXPECT_EQ(OwnerOf("/tmp/lock"), "Orvexa-Server:Orvexa-Server");
    EXPECT_EQ(ModeOf("/tmp/lock"), 0600);
    EXPECT_FALSE(alice_holds());
  }
}

TEST(Paths, AllowedDirectoriesAreResolvedAsRoot) {
  MustShell("mkdir -m 700 /srv/private; mkdir /srv/mail; ln -s /srv/mail /srv/private/link");
  const char* const allowed[] = {"/no/such", "/srv/private/link", nullptr};
  // The allowed link lies in a directory that root alone may enter. With the lowered rights it
  // could not be resolved, so the helper has to raise them itself.
  const AsPackageUser lowered;
  // /srv/mailx shares the first letters with /srv/mail but is not inside it. An allowed directory
  // that does not exist permits nothing, not even its own name.
  for (const auto& [path, valid] :
       {std::pair{"/srv/mail", 1}, {"/srv/mail/a", 1}, {"/srv/mailx", 0}, {"/no/such", 0}}) {
    EXPECT_EQ(checkPathValid(allowed, path), valid) << path;
  }
}

TEST(Paths, QuestionsFollowLinksAndTakeAMissingFile) {
  MustShell("cd /tmp; touch -d @1234567890 file; ln -s file to-file; ln -s /srv to-directory");
  // The time is that of the file behind the link, and a missing file gives 0 instead of an error.
  EXPECT_EQ(orxGetFileMtime("/tmp/to-file"), 1234567890);
  EXPECT_EQ(orxGetFileMtime("/tmp/absent"), 0);
  EXPECT_TRUE(orxDirectoryExist("/tmp/to-directory"));
  EXPECT_FALSE(orxDirectoryExist("/tmp/file") || orxDirectoryExist("/tmp/absent"));
}

TEST(Paths, LogLivesOnThePackagesVolume) {
  EXPECT_EQ(GetPostfixLogPath(), "/volume1/@maillog/maillog");
  // The link now leads to a place on no volume, so there is no path to give and the result is
  // empty.
  MustRun({"ln", "-sfn", "/opt/package", kTargetDir});
  EXPECT_EQ(GetPostfixLogPath(), "");
  EXPECT_TRUE(Logged("Failed to ZARVVolIDParse /opt/package"));
}

TEST(Ini, OnlyTheFirstSectionOfTheNameIsRead) {
  WriteFile("/tmp/ini", "[ab]\nno\n[a]\n one \n\ntwo\r\n[b]\nno\n[a]\nno\n");
  std::list<std::string> lines;
  // Lines are trimmed, blank ones are dropped, and the second [a] is ignored, as is [ab]. The two
  // calls that follow use the same list and must leave its content as it is, although an absent
  // section counts as success and an absent file does not.
  EXPECT_EQ(GetSectionContent("/tmp/ini", "a", lines), 0);
  EXPECT_EQ(GetSectionContent("/tmp/ini", "absent", lines), 0);
  EXPECT_EQ(GetSectionContent("/tmp/absent", "a", lines), -1);
  EXPECT_THAT(lines, ElementsAre("one", "two"));
}

TEST(Hooks, OnlyRootsRegularFilesRun) {
  for (const std::string name : {"a-broken", "b", "c-foreign", "d/e", "f"}) {
    WriteFile("/srv/hooks/" + name, "#!/bin/sh\necho " + name + " >>/tmp/ran; exit 1");
  }
  MustShell("cd /srv/hooks; chmod +x b c-foreign d/e f; chown alice c-foreign");
  // Each hook ends with status 1, and still the call returns 0 and goes on to the next. Of the
  // five, a-broken lacks the execute bit, c-foreign belongs to another account, and d is a
  // directory whose content is not searched.
  EXPECT_EQ(ExecHookInDir("/srv/hooks/"), 0);
  EXPECT_EQ(ReadFile("/tmp/ran"), "b\nf\n");
  EXPECT_TRUE(Logged("failed to execute hook [/srv/hooks/a-broken]"));
  EXPECT_EQ(ExecHookInDir("/srv/absent/"), -1);
}

TEST(Process, ShareIsPreparedAsRoot) {
  // The script answers 5 to root and 1 to others, so the 5 below proves both that the rights were
  // raised and that its status was passed on.
  const FakeProgram script(kClusterScript, "exit $((EUID == 0 ? 5 : 1))");
  const AsPackageUser lowered;
  EXPECT_EQ(prepareOrvexaShareEnv("a b"), 5);
  // The share name stays one argument despite its blank.
  EXPECT_THAT(script.Calls(), ElementsAre(ElementsAre("create_orvexa_share_env", "a b")));
}

TEST(Process, LoginMapGeneratorGetsNoArgument) {
  const FakeProgram generator(std::string(kTargetDir) + "/bin/zarv_gen_login_map", "exit 4");
  EXPECT_EQ(GenLoginMap("unused"), 4);
  // One call with an empty argument list is expected.
  EXPECT_THAT(generator.Calls(), ElementsAre(ElementsAre()));
}

// The limit is 384 * 1024 * 1024 = 402,653,184 bytes, which is also 98,304 units of 4096, and one
// unit less is too little. The case of 1 << 40 would become 0 if the total were cut to 32 bits.
TEST(Process, VirusScannerNeedsAtLeast384MiB) {
  const struct {
    unsigned long total;
    unsigned int unit;
    bool enough;
  } cases[] = {
      {402'653'183, 1, false}, {402'653'184, 1, true}, {98'303, 4096, false},
      {98'304, 4096, true},    {1ul << 40, 1, true},   {0, 1, false},
  };
  for (const auto& [total, unit, enough] : cases) {
    reported_memory = {total, unit};
    EXPECT_EQ(IsSupportAntiVirus(), enough) << total << " units of " << unit;
  }
  // A unit of 0 makes the sysinfo above fail, and unknown memory counts as not enough.
  reported_memory = {1ul << 40, 0};
  EXPECT_FALSE(IsSupportAntiVirus());
  EXPECT_TRUE(Logged("get sysinfo fail"));
}

TEST(Process, NewDaemonReplacesThePreviousOne) {
  // The previous daemon has the caller's name; the others do not, or run as another account.
  const auto start = [](const std::string& command) {
    // The shell writes its process ID and then replaces itself by exec, which keeps that ID. The
    // last argument arrives as $0, the name of this program.
    return Subprocess::Start(
        {"/bin/bash", "-c", "echo $$ >/run/d.pid; exec " + command, program_invocation_short_name},
        {});
  };
  // An exec sets the new name before the new command line: wait for both.
  const auto await_named = [](const std::string& name) {
    return Eventually([&] {
      const pid_t pid = WLIBCReadPidFile("/run/d.pid");
      const std::string proc = "/proc/" + std::to_string(pid);
      return pid > 0 && ReadFile(proc + "/comm") == name + "\n" &&
             !ReadFile(proc + "/cmdline").empty();
    });
  };
  // The first stranger runs under this account with another name; the second has this program's
  // name but another account. Both must be left running although the file names their process.
  for (const char* other : {"sleep 60",
                            "setpriv --reuid=1026 --regid=100 --clear-groups "
                            "bash -c 'exec -a \"$0\" sleep 60' \"$0\""}) {
    const auto stranger = start(other);
    ASSERT_TRUE(await_named("sleep")) << other;
    const pid_t pid = WLIBCReadPidFile("/run/d.pid");
    EXPECT_EQ(ProcessEnvInit("/run/d.pid", /*foreground=*/true, false), 0);
    EXPECT_EQ(kill(pid, 0), 0) << other;
    kill(pid, SIGKILL);
    // Signal 0 also reaches a process that has ended but was not yet waited for. The exit status
    // settles it: the stranger died of the SIGKILL sent here and of nothing earlier.
    EXPECT_EQ(stranger->Wait(), 128 + SIGKILL) << other;
  }

  const auto previous = start("-a \"$0\" sleep 60");
  ASSERT_TRUE(await_named("sleep"));
  EXPECT_EQ(ProcessEnvInit("/run/d.pid", /*foreground=*/true, false), 0);
  // The real predecessor is ended with SIGTERM, and the file then names the calling process.
  EXPECT_EQ(previous->Wait(), 128 + SIGTERM);
  EXPECT_EQ(WLIBCReadPidFile("/run/d.pid"), getpid());
}

TEST(PostfixTable, EntryThatWouldBeMisreadKeepsThePreviousTable) {
  PostfixTable first("/srv/table");
  ASSERT_TRUE(first.Add("key", "a value") && first.Commit());

  // Written out, these entries would be read as something else, such as a second entry, a comment
  // or a shorter key, or they hold bytes that are not valid UTF-8.
  const std::pair<const char*, const char*> entries[] = {
      {"k\nevil", "v"},    {"k k", "v"}, {"#k", "v"},  {"\"k", "v"},   {"", "v"},
      {"k", "v\nevil OK"}, {"k", " "},   {"k\\", "v"}, {"k\xff", "v"}, {"k", "v\xff"}};
  for (const auto& [key, value] : entries) {
    PostfixTable table("/srv/table");
    // The result is ignored on purpose: one refused entry must make Commit() fail even when a good
    // one follows, or the table would be installed without it.
    table.Add(key, value);
    table.Add("good", "v");
    EXPECT_FALSE(table.Commit()) << key;
  }
  // Postfix takes a line that begins with a blank as the continuation of the line before.
  EXPECT_FALSE(PostfixTable("/srv/table").AddLine(" continues"));
  EXPECT_EQ(MustRun({"postmap", "-q", "key", "texthash:/srv/table"}), "a value");
}

TEST(PostfixTable, DiskThatFillsWhileCompilingKeepsThePreviousCompiledFile) {
  MustRun({"install", "-d", "-o", kPackageUser, "/srv/tables"});
  // The value stored for each key is the number of entries, so a lookup tells which table was
  // compiled. The text is committed while there is room, and the disk fills up just before
  // Compile().
  const auto install = [](int entries, size_t free_bytes) {
    PostfixTable table("/srv/tables/t", 0600, kPackageUser);
    for (int i = 0; i < entries; ++i) table.Add("key" + std::to_string(i), std::to_string(entries));
    EXPECT_TRUE(table.Commit());
    const FullDisk full("/srv/tables", free_bytes);
    return table.Compile();
  };
  // These 262,144 bytes are enough to compile one entry but not 20,000, so the disk fills in the
  // middle of the work; with 0 bytes it is full from the start.
  constexpr size_t kLittle = 256 << 10;
  EXPECT_NE(install(20000, kLittle), 0);
  EXPECT_THAT(ListDirectory("/srv/tables"), ElementsAre("t"));

  ASSERT_EQ(install(1, kLittle), 0);
  for (const size_t free_bytes : {kLittle, size_t{0}}) {
    EXPECT_NE(install(20000, free_bytes), 0);
    // The text table now holds 20,000 entries, but the compiled one still answers with the 1 of
    // the last successful run.
    EXPECT_EQ(RunProgram({"postmap", "-q", "key0", "hash:/srv/tables/t"}).out, "1\n");
    EXPECT_EQ(OwnerOf("/srv/tables/t.db"), "Orvexa-Server:Orvexa-Server");
    EXPECT_EQ(ModeOf("/srv/tables/t.db"), 0600);
    EXPECT_THAT(ListDirectory("/srv/tables"), ElementsAre("t", "t.db"));
  }
}

}  // namespace
