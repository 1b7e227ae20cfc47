#include <zarvtarnwell/platform/os/file.h>
#include <zarvtarnwell/platform/os/file_lock.h>
#include <zarvtarnwell/platform/os/file_replacer.h>
#include <zarvtarnwell/platform/os/text.h>
#include <zarvtarnwell/platform/package/owner.h>
#include <zarvtarnwell/platform/package/paths.h>

#include <fcntl.h>
#include <gmock/gmock.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <deque>
#include <sstream>

#include "support/sandbox.h"

namespace {

using namespace sandbox;
using namespace std::chrono_literals;
using namespace zarvtarnwell;
using testing::Contains;
using testing::Each;
using testing::ElementsAre;
using testing::Not;
using testing::StartsWith;

TEST(FileReplacer, OldFileStandsUntilTheCommit) {
  WriteFile("/srv/d/f", "old");
  umask(077);
  FileReplacer file("/srv/d/f", 0640, "alice");
  EXPECT_EQ(OwnerOf(file.temp_path()), "alice:users");
  EXPECT_EQ(ModeOf(file.temp_path()), 0640);

  const std::string large(100000, 'x');
  ASSERT_TRUE(file.Write("<") && file.Write(large) && file.Write(">") && file.Finish());
  EXPECT_EQ(ReadFile("/srv/d/f"), "old");
  ASSERT_TRUE(file.Commit());
  EXPECT_EQ(ReadFile("/srv/d/f"), "<" + large + ">");
  EXPECT_THAT(ListDirectory("/srv/d"), ElementsAre("f"));
}

TEST(FileReplacer, FailureKeepsTheOldFileAndLeavesNothingBehind) {
  WriteFile("/srv/d/f", "old");
  MakeDirectory("/srv/d/sub");
  EXPECT_FALSE(ReplaceFile("/srv/d/f", "new", 0644, "nosuchuser"));
  EXPECT_FALSE(ReplaceFile("/srv/d/sub", "new", 0644));
  EXPECT_FALSE(FileReplacer("/srv/d/f", 0644).CommitIfAbsent());
  FileReplacer("/srv/d/f", 0644).Write("abandoned");
  {
    const FullDisk full("/srv/d");
    EXPECT_FALSE(ReplaceFile("/srv/d/f", "new", 0644));
    EXPECT_EQ(errno, ENOSPC);
  }
  EXPECT_EQ(ReadFile("/srv/d/f"), "old");
  EXPECT_THAT(ListDirectory("/srv/d"), ElementsAre("f", "sub"));
}

TEST(Files, PlantedLinkIsNeverFollowed) {
  WriteFile("/srv/victim", "precious");
  MustShell("ln -s /srv/victim /srv/link");
  EXPECT_EQ(mailFileOwnerModeSet("/srv/link", "alice", 0666), -1);
  EXPECT_FALSE(FileLock("/srv/link"));
  EXPECT_TRUE(ReplaceFile("/srv/link", "new", 0666, "alice"));
  EXPECT_EQ(ReadFile("/srv/victim"), "precious");
  EXPECT_EQ(OwnerOf("/srv/victim"), "root:root");
}

TEST(FileLock, ExcludesUntilReleasedWhoeverMadeTheFile) {
  umask(077);
  FileLock held("/tmp/lock");
  ASSERT_TRUE(held);
  const AsPackageUser lowered;
  EXPECT_FALSE(FileLock("/tmp/lock", 0s, FileLock::kShared));
  EXPECT_EQ(errno, ETIMEDOUT);
  EXPECT_TRUE(held.Unlock());
  const FileLock reader("/tmp/lock", 0s, FileLock::kShared);
  int fd = -1;
  EXPECT_EQ(WLIBCFileLockTimeByFile("/tmp/lock", /*exclusive=*/true, 0, &fd), 0);
  EXPECT_TRUE(reader && WLIBCFileLockTimeByFile("/tmp/lock", /*exclusive=*/false, 0, &fd) == 1);
  EXPECT_EQ(WLIBCFileUnlockByFile(fd), 1);
}

ino_t InodeOf(const std::string& path) {
  struct stat status;
  return lstat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// Whether a process waits for a lock on the file that `path` names.
bool SomebodyWaitsFor(const std::string& path) {
  struct stat status;
  if (lstat(path.c_str(), &status) != 0) return false;
  const std::string file =
      StringPrintf("%02x:%02x:%lu ", major(status.st_dev), minor(status.st_dev), status.st_ino);
  std::istringstream locks(ReadFile("/proc/locks"));
  for (std::string line; std::getline(locks, line);) {
    if (line.find("->") != std::string::npos && line.find(file) != std::string::npos) return true;
  }
  return false;
}

TEST(FileLock, WaiterTakesTheFileThatReplacedTheOneItWaitedFor) {
  FileLock held("/tmp/lock");
  Job waiter([] {
    FileLock lock("/tmp/lock");
    struct stat status;
    return fstat(lock.Release(), &status) == 0 ? status.st_ino : 0;
  });
  ASSERT_TRUE(Eventually([] { return SomebodyWaitsFor("/tmp/lock"); }));
  ASSERT_TRUE(ReplaceFile("/tmp/lock", "", 0644));
  const ino_t fresh = InodeOf("/tmp/lock");
  EXPECT_TRUE(held.Unlock());
  EXPECT_EQ(waiter.Wait(), fresh);
}

// Each process that meets a stranger's lock file replaces it; after that only one may hold a lock.
TEST(FileLock, StrangersFileGivesWayWithoutTwoHoldersAtOnce) {
  const uid_t uid = UidOf(kPackageUser);
  const gid_t gid = GidOf(kPackageUser);
  for (int round = 0; round < 20; ++round) {
    Remove("/tmp/lock");
    MustShell("touch /tmp/lock && chown alice /tmp/lock");
    std::deque<Job<int>> takers;
    for (int taker = 0; taker < 6; ++taker) {
      takers.emplace_back([&] {
        if (!ReplaceStrangersLockFile("/tmp/lock", uid, gid, 0600) && errno != 0) return -1;
        const FileLock held("/tmp/lock", 10s, FileLock::kExclusive, uid);
        if (!held) return -1;
        // Another holder would find this file.
        const UniqueFd inside(open("/srv/inside", O_WRONLY | O_CREAT | O_EXCL, 0600));
        if (!inside) return 1;
        sched_yield();
        unlink("/srv/inside");
        return 0;
      });
    }
    for (Job<int>& taker : takers) EXPECT_EQ(taker.Wait(), 0) << round;
    EXPECT_EQ(OwnerOf("/tmp/lock"), "Orvexa-Server:Orvexa-Server");
  }
  EXPECT_THAT(ListDirectory("/tmp"), Contains("lock").Times(1));
  EXPECT_THAT(ListDirectory("/tmp"), Each(Not(StartsWith(".tmp-"))));
}

TEST(Files, MkdirPChangesOnlyWhatItCreates) {
  umask(077);
  ASSERT_EQ(ZARVFSMkdirP("/srv/a/b/", 1026, 100, 0770), 0);
  for (const char* made : {"/srv/a", "/srv/a/b"}) {
    EXPECT_EQ(OwnerOf(made), "alice:users");
    EXPECT_EQ(ModeOf(made), 0770);
  }
  EXPECT_EQ(OwnerOf("/srv"), "root:root");
  EXPECT_EQ(ZARVFSMkdirP("/etc/passwd/x", 0, 0, 0755), -1);
}

}  // namespace
