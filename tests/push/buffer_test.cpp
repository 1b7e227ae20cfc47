/*
 * Runs FileBuffer against a live memcached and real directories: a file goes in as base64 under
 * one key and comes out at a destination the test chooses. The fixture starts the server, gives
 * bob a closed mail directory and alice one where her own shell commands can plant links. Hold and
 * Upload fill the buffer, Held reads the stored text with a separate client, and Dump writes it
 * out with a path record derived from the destination. Tests that cut a dump short do so inside a
 * Job, whose process can die while the test goes on to look at what is left.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <climits>
#include <cstddef>

#include "push/memcached.h"

namespace {

using namespace sandbox;
using namespace ZARV::ORVEXA_SERVER;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

const std::string kAlice = "/var/spool/mail/alice";
const std::string kBob = "/var/spool/mail/bob";

// Runs a line of shell in alice's mail directory, as alice.
void AsAlice(const std::string& line) {
  // With -e the shell ends at the first failing command, the cd included, so nothing in the line
  // runs in another directory.
  MustRun({"runuser", "-u", "alice", "--", "sh", "-ec", "cd " + kAlice + "; " + line});
}

// From here on, the process dies at its first fchown, or with an `error` the call fails.
void BreakFchown(int error = 0) {
  // The filter loads the system call's number. On fchown the jump goes on to the next return; on
  // any other number it skips one instruction and lands on ALLOW. Other ways to change an owner,
  // such as fchownat, stay open.
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_fchown, 0, 1),
      BPF_STMT(BPF_RET | BPF_K,
               error ? SECCOMP_RET_ERRNO | static_cast<unsigned>(error) : SECCOMP_RET_KILL_PROCESS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog program = {std::size(filter), filter};
  // The kernel takes a filter from a process without CAP_SYS_ADMIN only when no_new_privs is set,
  // so that comes first. Neither can be taken back, so call this in a process that may be thrown
  // away.
  if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
    throw std::runtime_error("cannot install the filter");
  }
}

class Buffer : public testing::Test {
 protected:
  void SetUp() override {
    StartMemcached();
    buffer_.emplace("127.0.0.1", kBufferPort);
    WriteFile(kBob + "/letter", "private");
    MakeDirectory(kAlice);
    MustShell("chown -R bob " + kBob + "; chmod 700 " + kBob + "; chown alice " + kAlice);
  }

  void Hold(const std::string& content) {
    // No prefix list is passed here, which lets the source lie in /tmp; tests of which sources are
    // accepted go through Upload.
    WriteFile("/tmp/source", content);
    ASSERT_TRUE(buffer_->setFileContentToBuffer("key", "/tmp/source"));
  }
  std::string Held() {
    orvexa::sdk::MemcachedData item;
    orvexa::sdk::Memcached("127.0.0.1", kBufferPort).Get("key", item);
    return item.value;
  }
  bool Upload(const std::string& path) {
    return buffer_->setFileContentToBuffer("key", path, szgAllowPrefix);
  }
  // Takes every missing directory for one of alice's.
  bool Dump(const std::string& path, mode_t file_mode = 0640, mode_t directory_mode = 02770) {
    std::map<std::string, PathInfo> info = {{path, {S_IFREG | file_mode, UidOf("alice"), 100}}};
    // Starting at 1 skips the root's slash. For /var/spool/mail/alice/file the loop records /var,
    // /var/spool, /var/spool/mail and /var/spool/mail/alice, each as a directory of alice's.
    for (size_t end = path.find('/', 1); end != path.npos; end = path.find('/', end + 1)) {
      info[path.substr(0, end)] = {S_IFDIR | directory_mode, UidOf("alice"), 100, true};
    }
    return buffer_->dumpFileContentFromBuffer("key", path, info, szgAllowPrefix);
  }

  // Optional because it can be built only in SetUp, once the server answers.
  std::optional<FileBuffer> buffer_;
};

TEST_F(Buffer, HoldsTheBase64OfTheWholeFileAndGivesItBack) {
  // The sizes cover each kind of padding: 0 and 12288 are multiples of 3 and need none, 2 and
  // 12287 leave two bytes over and end in one "=", 1 and 12289 leave one byte over and end in two.
  for (const size_t size : {0, 1, 2, 12287, 12288, 12289, 100000}) {
    SCOPED_TRACE(size);
    Hold(RandomBytes(size));
    EXPECT_TRUE(Held() == MustRun({"base64", "-w0", "/tmp/source"}));
    ASSERT_TRUE(Dump(kAlice + "/file"));
    // RandomBytes depends on the size alone, so a second call gives the bytes that Hold stored.
    EXPECT_TRUE(ReadFile(kAlice + "/file") == RandomBytes(size));
  }
  EXPECT_TRUE(buffer_->removeFileContentFromBuffer("key"));
  EXPECT_FALSE(buffer_->checkBufferKeyExist("key"));
  // Removing a key that is already gone counts as success.
  EXPECT_TRUE(buffer_->removeFileContentFromBuffer("key"));
}

TEST_F(Buffer, FailedDumpKeepsTheOldFileAndLeavesNothing) {
  const std::string path = kAlice + "/file";
  WriteFile(path, "old");
  EXPECT_FALSE(Dump(path));
  EXPECT_TRUE(Logged("Failed to memcached_get() [key: key]"));
  // In turn: a length that is no multiple of 4, padding before the end, three padding signs, and a
  // line break that brings the length to 4 but is not in the alphabet. They are set with the plain
  // client because setFileContentToBuffer would encode them.
  for (const char* text : {"QUJ", "QU=D", "Q===", "QUJ\n"}) {
    ClearLog();
    ASSERT_TRUE(orvexa::sdk::Memcached("127.0.0.1", kBufferPort).Set({"key", text}));
    EXPECT_FALSE(Dump(path)) << text;
    EXPECT_TRUE(Logged("Failed to base64 decode of key[key]"));
  }
  Hold(RandomBytes(100000));
  // The 100000 held bytes cannot fit into 8192, so the dump fails while writing. The old content
  // must survive that, and the listing shows that no temporary file stays beside it.
  const FullDisk disk(kAlice, 8192);
  EXPECT_FALSE(Dump(path));
  EXPECT_EQ(ReadFile(path), "old");
  EXPECT_THAT(ListDirectory(kAlice), ElementsAre("file"));
}

TEST_F(Buffer, ReaderAlwaysFindsAWholeFileOfTheRecordedMode) {
  const std::string path = kAlice + "/file";
  Hold(RandomBytes(50000));
  // This first dump creates the file, so the reader below finds it from its first stat on.
  ASSERT_TRUE(Dump(path));
  Job writer([&] {
    for (int i = 0; i < 200; ++i) EXPECT_TRUE(Dump(path));
  });
  // A stat may fall between any two steps of a dump. It sees 50000 bytes and 0640 each time only
  // if a finished file takes over the name in one move; rewriting in place would show a shorter
  // size now and then.
  for (struct stat status; writer.Running();) {
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    ASSERT_EQ(status.st_size, 50000);
    ASSERT_EQ(status.st_mode, S_IFREG | 0640u);
  }
  writer.Wait();
}

TEST_F(Buffer, RefusesWhatTheServerOrThePushCannotCarry) {
  // 1048576 bytes become 349526 groups of four characters, 1398104 in all, which is more than the
  // 1 MiB that this server takes in one item.
  WriteFile(kAlice + "/file", RandomBytes(1 << 20));
  EXPECT_FALSE(Upload(kAlice + "/file"));
  EXPECT_TRUE(Logged("Failed to memcached_set() [key: key]"));
  MustRun({"truncate", "-s", "1T", kAlice + "/file"});
  EXPECT_FALSE(Upload(kAlice + "/file"));
  EXPECT_TRUE(Logged("is too large to sync"));
  EXPECT_FALSE(FileBuffer("127.0.0.1", 1).setFileContentToBuffer("key", kBob + "/letter"));
  EXPECT_TRUE(Logged("Failed to connect to memcached server"));
}

TEST_F(Buffer, DirectoriesAreMadeOnlyFromTheirRecords) {
  Hold("new");
  const auto dump = [&](const std::string& path, std::map<std::string, PathInfo> info) {
    return buffer_->dumpFileContentFromBuffer("key", path, info);
  };
  EXPECT_FALSE(dump("/srv/a/file", {}));
  EXPECT_TRUE(Logged("Cannot find path /srv/a in map"));
  EXPECT_FALSE(dump("/srv/a/file", {{"/srv/a", {S_IFLNK | 0777}}}));
  EXPECT_TRUE(Logged("Due to path[/srv/a] is link so we would not auto create"));
  EXPECT_FALSE(Exists("/srv/a"));

  // A file that exists needs no record.
  umask(027);
  EXPECT_TRUE(dump(kBob + "//letter", {}));
  EXPECT_EQ(ReadFile(kBob + "/letter"), "new");
  // 0640 is what the umask 027 leaves of 0666.
  EXPECT_EQ(ModeOf(kBob + "/letter"), 0640u);
}

TEST_F(Buffer, RecordGetsNoSetIdFileAndNothingThatEverybodyMayWrite) {
  Hold("new");
  const std::string file = kAlice + "/file", directory = kAlice + "/new";
  WriteFile(file, "old");
  // `of_file` tells which of the two paths the refusal must name: the first four rows have an
  // unacceptable file mode, the last three an unacceptable directory mode. Set-group-ID is refused
  // on a file but accepted on a directory, as the 02770 at the end shows.
  const struct {
    mode_t file, directory;
    bool of_file;
  } refusals[] = {
      {04755, 0755, true}, {02755, 0755, true},  {0666, 0755, true},   {01777, 0755, true},
      {0644, 0777, false}, {0644, 01777, false}, {0644, 04755, false},
  };
  for (const auto& [file_mode, directory_mode, of_file] : refusals) {
    SCOPED_TRACE(std::to_string(file_mode) + " " + std::to_string(directory_mode));
    ClearLog();
    EXPECT_FALSE(Dump(directory + "/file", file_mode, directory_mode));
    EXPECT_TRUE(Logged("Refuse to give path[" + directory + (of_file ? "/file]" : "]")));
    // A bad file mode must also be refused where the file and its directories exist. The other
    // rows cannot be tried there, as no directory would have to be made.
    if (of_file) {
      EXPECT_FALSE(Dump(file, file_mode, directory_mode));
    }
  }
  EXPECT_EQ(ReadFile(file), "old");
  // Four of the rows had a good directory mode, and even then the refused file must not leave its
  // new directory behind.
  EXPECT_FALSE(Exists(directory));

  ASSERT_TRUE(Dump(directory + "/file", 0640, 02770));
  EXPECT_EQ(ModeOf(directory), 02770u);
}

// Whoever can write the backend can forge a push record; a daemon that runs as root must never
// take what it carries for its configuration.
TEST_F(Buffer, NothingIsWrittenWhereADaemonOfRootsLooks) {
  Hold("service config {\n  executable = /srv/as-root\n}\n");
  // With the first path's directory in place, its refusal cannot come from a directory that has no
  // record.
  MakeDirectory("/var/packages/Orvexa-Server/target/etc/dovecot");
  for (const char* path : {"/var/packages/Orvexa-Server/target/etc/dovecot/local.conf",
                           "/var/packages/Orvexa-Server/dovecot/local.conf"}) {
    ClearLog();
    EXPECT_FALSE(buffer_->dumpFileContentFromBuffer("key", path, {}, szgAllowPrefix)) << path;
    EXPECT_TRUE(Logged("The path is wrong")) << path;
    EXPECT_FALSE(Exists(path)) << path;
  }
}

TEST_F(Buffer, PathIsWalkedOnceAndALongerOneThanTheSystemTakesIsRefused) {
  Hold("new");
  // Each "/." names the same directory again and adds two characters. From the 21 of alice's path
  // the first loop stops at 4081, so "/file" still fits below PATH_MAX, 4096; the second stops at
  // 4097, which is too long before a name is added.
  std::string path = kAlice;
  while (path.size() < PATH_MAX - 16) path += "/.";
  EXPECT_TRUE(Dump(path + "/file"));
  EXPECT_EQ(ReadFile(kAlice + "/file"), "new");
  while (path.size() < PATH_MAX) path += "/.";
  EXPECT_FALSE(Dump(path + "/other"));
  EXPECT_TRUE(Logged("is too long"));
  EXPECT_FALSE(Exists(kAlice + "/other"));
}

TEST_F(Buffer, DirectoryAppearsOnlyWithItsOwnerAndMode) {
  Hold("new");
  const std::string path = kAlice + "/new/deeper/file";
  // Killed, or refused, where the first directory gets its owner.
  Job<bool> killed([&] {
    BreakFchown();
    return Dump(path);
  });
  EXPECT_ANY_THROW(killed.Wait());
  const std::vector<std::string> left = ListDirectory(kAlice);
  // What the killed process could not clear away may stay, but not under the final name. The
  // matcher also accepts an empty list.
  EXPECT_THAT(left, testing::Each(testing::StartsWith(".tmp-")));
  EXPECT_FALSE(Job<bool>([&] {
                 BreakFchown(EPERM);
                 return Dump(path);
               }).Wait());
  // A dump that is refused, unlike one that is killed, can clean up after itself, so the listing
  // must not have grown.
  EXPECT_EQ(ListDirectory(kAlice), left);

  ASSERT_TRUE(Dump(path));
  for (const std::string& directory : {kAlice + "/new", kAlice + "/new/deeper"}) {
    EXPECT_EQ(OwnerOf(directory), "alice:users");
    EXPECT_EQ(ModeOf(directory), 02770u);
  }
}

TEST_F(Buffer, NobodyButRootCanOpenTheNewFileBeforeItHasItsOwnerAndMode) {
  Hold(RandomBytes(100000));
  EXPECT_ANY_THROW(Job<bool>([&] {
                     BreakFchown();
                     return Dump(kAlice + "/file", 0600);
                   }).Wait());
  const std::vector<std::string> left = ListDirectory(kAlice);
  // Alice's directory exists already, so the first fchown, where the process dies, is the one for
  // the new file.
  ASSERT_THAT(left, ElementsAre(testing::StartsWith(".tmp-")));
  EXPECT_THAT(OwnerOf(kAlice + "/" + left[0]), testing::StartsWith("root:"));
  EXPECT_EQ(ModeOf(kAlice + "/" + left[0]), 0u);
}

TEST_F(Buffer, AclFlagKeepsNamedEntriesAndGivesTheGroupItsPermissions) {
  Hold("new");
  MustRun({"setfacl", "-d", "-m", "u:carol:rw,g::-", kAlice});
  const std::string path = kAlice + "/file";
  for (const bool acl : {true, false}) {
    // The last field is isAclMode. Where an ACL has a mask, the group bits of the mode show the
    // mask, so 0640 appears both times; only with the flag does the group's own entry become r--
    // too, instead of keeping the inherited ---.
    const PathInfo info = {S_IFREG | 0640, 0, 0, false, acl};
    ASSERT_TRUE(buffer_->dumpFileContentFromBuffer("key", path, {{path, info}}));
    EXPECT_EQ(ModeOf(path), 0640u);
    EXPECT_THAT(MustRun({"getfacl", "-E", path}),
                HasSubstr(acl ? "user:carol:rw-\ngroup::r--" : "user:carol:rw-\ngroup::---"));
  }
}

TEST_F(Buffer, SourceThatAUserPlantedIsNotRead) {
  const std::string secret = "/var/packages/Orvexa-Server/etc/secret";
  WriteFile(secret, "private");
  AsAlice("ln -s /etc/shadow system; ln -s " + secret + " package; ln -s ../bob/letter letter;" +
          "ln -s ../bob bob; ln -s loop loop; mkfifo fifo; echo mine >/tmp/mine;" +
          "ln -s /tmp/mine outside; printf own >own; ln -s own to_own");
  // Root makes this link because alice cannot reach into bob's directory. The path holds no
  // symlink at all, yet the file behind it is bob's.
  MustRun({"ln", kBob + "/letter", kAlice + "/hard"});
  for (const char* name : {"system", "package", "letter", "bob/letter", "loop", "fifo", "outside",
                           "hard", "../../../etc/shadow"}) {
    EXPECT_FALSE(Upload(kAlice + "/" + name)) << name;
  }
  // The group "mail" may write the spool, and so give root's files a second name there.
  ASSERT_NE(ModeOf("/var/spool/mail/") & S_IWGRP, 0u);
  MustRun({"ln", secret, "/var/spool/mail/secret"});
  EXPECT_FALSE(Upload("/var/spool/mail/secret"));
  EXPECT_FALSE(buffer_->checkBufferKeyExist("key"));
  EXPECT_TRUE(Upload(kAlice + "/to_own"));
  // "own" is three bytes and so exactly four base64 characters, which shows that a link to a file
  // of alice's own is followed.
  EXPECT_EQ(Held(), "b3du");
}

TEST_F(Buffer, DestinationThatAUserPlantedIsNotWrittenThrough) {
  Hold("new");
  MakeDirectory("/srv/outside");
  AsAlice(
      "ln -s ../bob bob; ln -s /srv/outside outside;"
      "ln -s ../bob/letter file; ln -s ../bob/letter file.tmp");
  for (const char* name : {"bob/letter", "bob/new/file", "outside/file", "outside/new/file",
                           "../../../srv/outside/new/file"}) {
    EXPECT_FALSE(Dump(kAlice + "/" + name)) << name;
  }
  // The planted link is replaced by a regular file and not followed; otherwise bob's letter would
  // read "new" below.
  EXPECT_TRUE(Dump(kAlice + "/file"));
  EXPECT_EQ(ReadFile(kAlice + "/file"), "new");
  EXPECT_THAT(ListDirectory("/srv/outside"), IsEmpty());
  EXPECT_THAT(ListDirectory(kBob), ElementsAre("letter"));
  EXPECT_EQ(ReadFile(kBob + "/letter"), "private");
}

TEST_F(Buffer, LinkSwappedInAtAnyMomentGainsNothing) {
  AsAlice("mkdir box; printf own >box/letter; ln -s ../bob other");
  const std::string box = kAlice + "/box", other = kAlice + "/other";
  const Job swapper([&] {
    // The exchange is atomic, so `box` is at each moment either alice's directory or the link to
    // bob's, and never absent.
    while (renameat2(AT_FDCWD, box.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE) == 0) {
    }
  });
  // Both counts must be reached, so the test does not end before dumps have met the directory and
  // the link.
  int done = 0, refused = 0;
  ASSERT_TRUE(Eventually([&] {
    for (int i = 0; i < 100; ++i) {
      if (!Upload(box + "/letter")) continue;
      // An upload that is accepted must have read alice's file, even if the swap came in its
      // middle. The dump puts the same three bytes back, so the next round can expect them again.
      EXPECT_EQ(Held(), "b3du");
      ++(Dump(box + "/letter") ? done : refused);
    }
    return done > 50 && refused > 10;
  }));
  EXPECT_EQ(ReadFile(kBob + "/letter"), "private");
}

}  // namespace
