// Pushes from end to end: the library, the dispatchers, the backend and the file buffer.

#include <zarvtarnwell/cluster/config_store.h>
#include <zarvtarnwell/cluster/tarnwell_cluster.h>

#include <gmock/gmock.h>
#include <sys/stat.h>
#include <syslog.h>

#include "push/memcached.h"
#include "support/cluster.h"

namespace {

using namespace sandbox;
using namespace ZARV::ORVEXA_SERVER;

const std::string kEtc = "/var/packages/Orvexa-Server/etc/";
const std::string kHook = "/var/packages/Orvexa-Server/target/backend_hook/scripts/hook.sh";

// As the package's programs do it.
void Push(const std::string& key, const std::string& path, const char** hook = nullptr) {
  // The package user's ids last until the function returns, so setFile runs with them while the
  // caller's own work before and after does not.
  const AsPackageUser package_user;
  EXPECT_TRUE(OrvexaServerBACKENDWrap().setFile(key, path, hook));
}

void WriteAndPush(const std::string& key, const std::string& path, const std::string& content) {
  WriteFile(path, content);
  Push(key, path);
}

void InstallHook(const Cluster& cluster, const std::string& line) {
  // The hook goes onto the sender too, so a test can tell that it did not run there from its not
  // being installed.
  for (size_t i = 0; i < cluster.size(); ++i) {
    cluster[i].Run([&] {
      WriteFile(kHook, "#!/bin/sh\n" + line + "\n");
      chmod(kHook.c_str(), 0755);
    });
  }
}

bool Holds(const Node& node, const std::string& path, const std::string& content) {
  return node.Run([&] { return Exists(path) && ReadFile(path) == content; });
}

// The command prints one line for each item and then END, so END on the first line means that
// there are no items.
bool BufferIsEmpty() { return AskMemcached("lru_crawler metadump all").starts_with("END"); }

// Waits until no task, lock, upload record or buffer entry is left.
bool Finished(const Cluster& cluster) {
  // Node 0 is asked because no test kills it; the records are the cluster's, while the buffer is
  // the one on that node.
  return cluster[0].Run([] {
    OrvexaServerBACKENDWrap backend;
    return Eventually(
        [&] {
          return !backend.exist("task_queue") && !backend.exist("kv_file_upload") &&
                 !backend.exist("orvexa_server_lock") && BufferIsEmpty();
        },
        std::chrono::seconds(60));
  });
}

// The parameter is the setting "support_file_push"; null leaves the cluster as it was set up.
class FilePush : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (!GetParam()) return;
    for (size_t i = 0; i < cluster_.size(); ++i) {
      ASSERT_EQ(cluster_[i].Run([] { return mailConfSet("support_file_push", GetParam()); }), 0);
    }
  }

  Cluster cluster_{3};
};

// With "no" a push keeps its record under kv_file_upload, so every test of the suite runs with the
// setting as set up and with that layout.
INSTANTIATE_TEST_SUITE_P(, FilePush, testing::Values(nullptr, "no"), [](const auto& info) {
  return info.param ? "UnderTheUploadKey" : "AsSetUp";
});

TEST_P(FilePush, FilesArriveWithOwnerModeAndDirectoriesAndTheHookRuns) {
  const std::string top = "/var/spool/@Orvexa-Server/new";
  // The last size, 20971520 bytes, is far above the 1 MiB item of a memcached with default
  // settings, so it arrives only if the cluster's buffer is set up for large items.
  const size_t sizes[] = {0, 12288, 20 << 20};
  const auto path = [&](size_t size) { return top + "/deeper/" + std::to_string(size); };
  // Each run logs the user id, the size of the file at that moment and the second argument. A hook
  // started before the file was complete would log a wrong size.
  InstallHook(cluster_, "echo \"$(id -u) $(stat -c %s \"$1\") $2\" >>/tmp/hooked");

  cluster_[1].Run([&] {
    for (const size_t size : sizes) WriteFile(path(size), RandomBytes(size));
    // Each level gets a different owner or mode, so an attribute taken from the wrong part of the
    // path would show in the comparison below.
    MustShell("cd " + top + "; chown -R bob:staff .; chown carol deeper/*; chmod 640 deeper/*;" +
              "chmod 2770 deeper; chmod 711 .");
    for (const size_t size : sizes) {
      const std::string file = path(size);
      // The first element is the program and the null ends the list, so the file's path reaches
      // the hook as $1 and "two words" as a single $2.
      const char* hook[] = {kHook.c_str(), file.c_str(), "two words", nullptr};
      Push(composeCustomSyncFileKey(file), file, hook);
    }
  });
  ASSERT_TRUE(Finished(cluster_));

  // The hook runs on the receivers and not on the node that pushed.
  EXPECT_FALSE(cluster_[1].Run([] { return Exists("/tmp/hooked"); }));
  for (const size_t peer : {0, 2}) {
    for (const size_t size : sizes) {
      EXPECT_TRUE(Holds(cluster_[peer], path(size), RandomBytes(size))) << size;
    }
    EXPECT_EQ(cluster_[peer].Run([&] {
      // The hooks may finish in any order; sorting by the second column puts the sizes in
      // ascending order.
      return MustShell("cd " + top +
                       "; stat -c '%U:%G %a' . deeper deeper/0; sort -nk2 /tmp/hooked");
    }),
              "bob:staff 711\nbob:staff 2770\ncarol:staff 640\n"
              "0 0 two words\n0 12288 two words\n0 20971520 two words");
  }
}

TEST_P(FilePush, UsersFileUnderAnAwkwardKeyArrivesAndItsDeletionSpreads) {
  // The key comes to 269 bytes, above memcached's limit of 250, and holds a backslash, quotes,
  // spaces, a pipe and a letter outside ASCII. The file name below takes only the first 100 bytes,
  // because the whole would be too long for a name.
  const std::string sender = "dom\\\"jörg | meier\"@" + std::string(220, 'x') + ".example";
  const std::string key = "personal-1026-sender-" + sender;
  const std::string home = "/var/spool/mail/@local/1026";
  const std::string path = home + "/." + sender.substr(0, 100) + ".msg";
  cluster_[0].Run([&] {
    WriteFile(path, "away");
    MustShell("chown -R alice:users " + home + "; chmod 770 " + home);
    Push(key, path);
  });
  ASSERT_TRUE(Finished(cluster_));
  for (const size_t peer : {1, 2}) {
    EXPECT_TRUE(Holds(cluster_[peer], path, "away"));
    EXPECT_EQ(cluster_[peer].Run([&] { return OwnerOf(path); }), "alice:users");
  }

  // The deletion comes from a node that received the file, and after the file is gone there. The
  // empty path leaves it to the record to say which file is meant, and the others must still lose
  // theirs.
  cluster_[2].Run([&] {
    Remove(path);
    const AsPackageUser package_user;
    EXPECT_TRUE(OrvexaServerBACKENDWrap().deleteFile(key, ""));
  });
  ASSERT_TRUE(Finished(cluster_));
  for (size_t i = 0; i < cluster_.size(); ++i) {
    EXPECT_FALSE(cluster_[i].Run([&] { return Exists(path) || ZARVMailNodeCluster().exist(key); }));
  }
}

TEST_P(FilePush, LastOfQuickPushesWinsAlsoOnAReceiverThatWasDown) {
  const std::string path = kEtc + "alias.db";
  cluster_[0].Run([&] {
    // Nothing waits between the two pushes, so the second may overtake work that is still open for
    // the first.
    for (const char* content : {"first", "second"})
      WriteAndPush("tarnwell_alias_db", path, content);
  });
  ASSERT_TRUE(Finished(cluster_));
  for (const size_t peer : {1, 2}) EXPECT_TRUE(Holds(cluster_[peer], path, "second"));

  cluster_[2].KillAll();
  for (const char* content : {"third", "fourth"}) {
    cluster_[0].Run([&] { WriteAndPush("tarnwell_alias_db", path, content); });
    // Waiting for node 1 makes sure that each push was really carried out while node 2 was down,
    // and not just replaced by the next.
    ASSERT_TRUE(Eventually([&] { return Holds(cluster_[1], path, content); }));
  }
  // The sender must also make up for a buffer that has lost the content meanwhile.
  cluster_[0].Run([] { AskMemcached("flush_all"); });
  cluster_.Restart(2);
  ASSERT_TRUE(Finished(cluster_));
  EXPECT_TRUE(Holds(cluster_[2], path, "fourth"));
}

TEST(FilePushes, FileUnderTwoKeysEndsWithItsLastContent) {
  Cluster cluster(3);
  const std::string path = kEtc + "tarnwell.db";
  // With node 2 down its tasks stay open, so the older push's record can still be fetched below.
  cluster[2].KillAll();
  for (const char* key : {"tarnwell_dailyquota_db", "domain_setting_db"}) {
    cluster[0].Run([&] { WriteAndPush(key, path, key); });
    ASSERT_TRUE(Eventually([&] { return Holds(cluster[1], path, key); }));
  }
  // Whichever of the two a receiver takes last, it must be the newer file.
  cluster[0].Run([&] {
    FileKeyVal older;
    ASSERT_TRUE(ZARVMailNodeCluster().fetchFileKeyVal("tarnwell_dailyquota_db", older));
    // A dump may fail for a while, but the first that succeeds must already bring the newer bytes,
    // although it asks with the older push's content key.
    EXPECT_TRUE(Eventually([&] {
      return FileBuffer("127.0.0.1", kBufferPort)
          .dumpFileContentFromBuffer(older.fileContentKey, path, older.pathInfo);
    }));
    EXPECT_EQ(ReadFile(path), "domain_setting_db");
  });
  cluster.Restart(2);
  ASSERT_TRUE(Finished(cluster));
  EXPECT_TRUE(Holds(cluster[2], path, "domain_setting_db"));
}

TEST(FilePushes, LargestFileArrivesAndALargerOneChangesNothing) {
  const Cluster cluster(2);
  const std::string path = kEtc + "large.db";
  const auto size_on_peer = [&] {
    return cluster[1].Run([&] { return MustRun({"stat", "-c", "%s", path}); });
  };
  cluster[0].Run([&] {
    MustRun({"truncate", "-s", "64M", path});
    Push("large", path);
  });
  ASSERT_TRUE(Finished(cluster));
  EXPECT_EQ(size_on_peer(), "67108864");

  cluster[0].Run([&] {
    // One byte above 67108864 is refused at the call itself. Finished then shows that no task was
    // left, and the peer keeps the file it had.
    AppendFile(path, "x");
    EXPECT_FALSE(OrvexaServerBACKENDWrap().setFile("large", path, nullptr));
    EXPECT_TRUE(Logged(LOG_ERR, "is too large to sync"));
  });
  ASSERT_TRUE(Finished(cluster));
  EXPECT_EQ(size_on_peer(), "67108864");
}

TEST(FilePushes, FailingTaskIsTriedAgainAndHoldsUpNoOther) {
  const Cluster cluster(2);
  // The hook fails until /tmp/ready exists, so the task for "a" keeps failing while "b", which has
  // no hook, must pass it.
  InstallHook(cluster, "test -e /tmp/ready");
  cluster[0].Run([] {
    WriteFile(kEtc + "a", "a");
    const char* hook[] = {kHook.c_str(), nullptr};
    Push("a", kEtc + "a", hook);
    WriteAndPush("b", kEtc + "b", "b");
    // As a sender that died between its task and its record leaves one.
    const std::string self = ZARVMailNodeCluster::getHostID();
    // The task names a key without a record. Unless it is dropped, the queue never empties and
    // Finished fails at the end.
    EXPECT_TRUE(ZARVMailNodeCluster().taskAdd(self, "1_lost", "lost", TASK_FILE, "file"));
  });
  EXPECT_TRUE(Eventually([&] {
    return Holds(cluster[1], kEtc + "b", "b") &&
           cluster[1].Run([] { return Logged("Failed to exec callback " + kHook); });
  }));
  cluster[1].Run([] { WriteFile("/tmp/ready", ""); });
  EXPECT_TRUE(Finished(cluster));
}

TEST(FilePushes, NextPushDoesNotWaitForEveryReceiverOfTheLast) {
  const Cluster cluster(3);
  InstallHook(cluster, "touch /tmp/began; until test -e /tmp/go; do sleep 0.02; done");
  cluster[0].Run([] {
    WriteFile(kEtc + "a", "first");
    const char* hook[] = {kHook.c_str(), nullptr};
    Push("a", kEtc + "a", hook);
  });
  // The flip 3 - busy asks nodes 2, 1, 2 and so on, and the loop stops with `busy` at a receiver
  // whose hook has begun.
  size_t busy = 1;
  ASSERT_TRUE(Eventually([&] {
    busy = 3 - busy;
    return cluster[busy].Run([] { return Exists("/tmp/began"); });
  }));

  // The other receiver's hook would never end.
  Job second = cluster[0].Start([] { WriteAndPush("a", kEtc + "a", "second"); });
  cluster[busy].Run([] {
    // The waiter's entry shows that the second push is really held up. Releasing the hook earlier
    // could let it through without any wait, and the test would prove nothing.
    EXPECT_TRUE(Eventually(
        [] { return OrvexaServerBACKENDWrap().exist("orvexa_server_lock/file_push_waiter"); }));
    WriteFile("/tmp/go", "");
  });
  second.Wait();
  ASSERT_TRUE(Finished(cluster));
  for (const size_t peer : {1, 2}) EXPECT_TRUE(Holds(cluster[peer], kEtc + "a", "second"));
}

TEST(FilePushes, ReceiverKilledInTheMiddleFinishesAfterItsRestart) {
  const Cluster cluster(2);
  // The first run leaves its mark and sleeps; a run after the restart finds the mark and succeeds
  // at once. The mark must outlive the restart, since Finished waits 60 seconds and a second sleep
  // would take 600.
  InstallHook(cluster, "test -e /tmp/began || { touch /tmp/began; sleep 600; }");
  cluster[0].Run([] {
    WriteFile(kEtc + "a", "a");
    const char* hook[] = {kHook.c_str(), nullptr};
    Push("a", kEtc + "a", hook);
  });
  ASSERT_TRUE(cluster[1].Run([] { return Eventually([] { return Exists("/tmp/began"); }); }));
  cluster[1].KillAll();
  cluster.Restart(1);
  EXPECT_TRUE(Finished(cluster));
}

}  // namespace
