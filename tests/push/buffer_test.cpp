#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/stat.h>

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
  MustRun({"runuser", "-u", "alice", "--", "sh", "-ec", "cd " + kAlice + "; " + line});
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
  bool Dump(const std::string& path) {
    std::map<std::string, PathInfo> info = {{path, {S_IFREG | 0640, UidOf("alice"), 100}}};
    for (size_t end = path.find('/', 1); end != path.npos; end = path.find('/', end + 1)) {
      info[path.substr(0, end)] = {S_IFDIR | 02770, UidOf("alice"), 100, true};
    }
    return buffer_->dumpFileContentFromBuffer("key", path, info, szgAllowPrefix);
  }

  std::optional<FileBuffer> buffer_;
};

TEST_F(Buffer, HoldsTheBase64OfTheWholeFileAndGivesItBack) {
  for (const size_t size : {0, 1, 2, 12287, 12288, 12289, 100000}) {
    SCOPED_TRACE(size);
    Hold(RandomBytes(size));
    EXPECT_TRUE(Held() == MustRun({"base64", "-w0", "/tmp/source"}));
    ASSERT_TRUE(Dump(kAlice + "/file"));
    EXPECT_TRUE(ReadFile(kAlice + "/file") == RandomBytes(size));
  }
  EXPECT_TRUE(buffer_->removeFileContentFromBuffer("key"));
  EXPECT_FALSE(buffer_->checkBufferKeyExist("key"));
  EXPECT_TRUE(buffer_->removeFileContentFromBuffer("key"));
}

TEST_F(Buffer, FailedDumpKeepsTheOldFileAndLeavesNothing) {
  const std::string path = kAlice + "/file";
  WriteFile(path, "old");
  EXPECT_FALSE(Dump(path));
  EXPECT_TRUE(Logged("Failed to memcached_get() [key: key]"));
  for (const char* text : {"QUJ", "QU=D", "Q===", "QUJ\n"}) {
    ClearLog();
    ASSERT_TRUE(orvexa::sdk::Memcached("127.0.0.1", kBufferPort).Set({"key", text}));
    EXPECT_FALSE(Dump(path)) << text;
    EXPECT_TRUE(Logged("Failed to base64 decode of key[key]"));
  }
  Hold(RandomBytes(100000));
  const FullDisk disk(kAlice, 8192);
  EXPECT_FALSE(Dump(path));
  EXPECT_EQ(ReadFile(path), "old");
  EXPECT_THAT(ListDirectory(kAlice), ElementsAre("file"));
}

TEST_F(Buffer, ReaderAlwaysFindsAWholeFileOfTheRecordedMode) {
  const std::string path = kAlice + "/file";
  Hold(RandomBytes(50000));
  ASSERT_TRUE(Dump(path));
  Job writer([&] {
    for (int i = 0; i < 200; ++i) EXPECT_TRUE(Dump(path));
  });
  for (struct stat status; writer.Running();) {
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    ASSERT_EQ(status.st_size, 50000);
    ASSERT_EQ(status.st_mode, S_IFREG | 0640u);
  }
  writer.Wait();
}

TEST_F(Buffer, RefusesWhatTheServerOrThePushCannotCarry) {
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
  EXPECT_EQ(ModeOf(kBob + "/letter"), 0640u);
}

TEST_F(Buffer, AclFlagKeepsNamedEntriesAndGivesTheGroupItsPermissions) {
  Hold("new");
  MustRun({"setfacl", "-d", "-m", "u:carol:rw,g::-", kAlice});
  const std::string path = kAlice + "/file";
  for (const bool acl : {true, false}) {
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
  MustRun({"ln", kBob + "/letter", kAlice + "/hard"});
  for (const char* name : {"system", "package", "letter", "bob/letter", "loop", "fifo", "outside",
                           "hard", "../../../etc/shadow"}) {
    EXPECT_FALSE(Upload(kAlice + "/" + name)) << name;
  }
  EXPECT_FALSE(buffer_->checkBufferKeyExist("key"));
  EXPECT_TRUE(Upload(kAlice + "/to_own"));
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
    while (renameat2(AT_FDCWD, box.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE) == 0) {
    }
  });
  int done = 0, refused = 0;
  ASSERT_TRUE(Eventually([&] {
    for (int i = 0; i < 100; ++i) {
      if (!Upload(box + "/letter")) continue;
      EXPECT_EQ(Held(), "b3du");
      ++(Dump(box + "/letter") ? done : refused);
    }
    return done > 50 && refused > 10;
  }));
  EXPECT_EQ(ReadFile(kBob + "/letter"), "private");
}

}  // namespace
