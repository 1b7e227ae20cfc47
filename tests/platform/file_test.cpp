#include <zarvtarnwell/platform/os/file.h>
#include <zarvtarnwell/platform/os/file_lock.h>
#include <zarvtarnwell/platform/os/file_replacer.h>
#include <zarvtarnwell/platform/package/owner.h>

#include <gmock/gmock.h>
#include <sys/stat.h>

#include "support/sandbox.h"

namespace {

using namespace sandbox;
using namespace std::chrono_literals;
using namespace zarvtarnwell;
using testing::ElementsAre;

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
