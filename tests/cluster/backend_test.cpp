/*
 * Checks the client class for the Redis backend: keys as a tree, writes that depend on the held
 * value, locks, task queues, health and the change of master. The class works through a command
 * line utility, which some tests replace with a script or remove to see how failures come back.
 * The tests look at results both through the client and behind it, with redis-cli or InBackend.
 * Each one starts the cluster it needs itself, since the fixture only holds the client.
 */
#include <zarvtarnwell/platform/os/exec.h>
#include <zarvtarnwell/platform/os/json.h>

#include <signal.h>

#include "store_support.h"

namespace {

using namespace sandbox;
using namespace zarvtarnwell;
using namespace ZARV::ORVEXA_SERVER;
using testing::ElementsAre;
using testing::IsEmpty;

class BackendClient : public testing::Test {
 protected:
  // A failed listing fails the test but does not stop it, and whatever names came back are still
  // returned.
  std::vector<std::string> List(const std::string& key) {
    std::vector<std::string> names;
    EXPECT_TRUE(backend.ls(key, names));
    return names;
  }

  OrvexaServerBACKENDWrap backend;
};

TEST_F(BackendClient, KeysFormATree) {
  MakeOneNodeCluster();
  const AsPackageUser user;
  // "d-" and "d0" begin like "d" and sort just before and just after "d/", so a careless prefix
  // match would take them in. "d/a" is both a value and a parent, and the "*" must be taken as a
  // plain character.
  for (const char* key : {"d/a", "d/a/x", "d/a-1", "d/sub/1", "d/sub/2", "d0", "d-", "*/z"}) {
    ASSERT_TRUE(backend.setKey(key, key, 0));
  }
  // The names come sorted and without repeats: "sub" appears once for its two keys, "a" once for
  // itself and "a/x".
  EXPECT_THAT(List("d"), ElementsAre("a", "a-1", "sub"));
  EXPECT_THAT(List("*"), ElementsAre("z"));
  EXPECT_TRUE(backend.exist("d/sub"));
  // Part of a name is not a parent.
  EXPECT_FALSE(backend.exist("d/su"));

  Json::Value tree;
  EXPECT_TRUE(backend.getTree("nothing", tree));
  EXPECT_TRUE(backend.getTree("d", tree));
  // The tree goes one level deep. "sub" has no value of its own, so it is logged and left out, and
  // the call still succeeds, as it does for a tree that does not exist.
  EXPECT_EQ(CompactJson(tree), "{\"a\":\"d/a\",\"a-1\":\"d/a-1\"}\n");
  EXPECT_TRUE(Logged("Failed to get key sub"));

  // A file named like the key lies in the current directory, so treating the key as a path would
  // delete it.
  ASSERT_EQ(chdir("/tmp"), 0);
  WriteFile("/tmp/d", "the caller's");
  EXPECT_TRUE(backend.removeDir("d"));
  EXPECT_TRUE(Exists("/tmp/d"));
  EXPECT_FALSE(backend.exist("d"));
  EXPECT_TRUE(backend.exist("d0") && backend.exist("d-"));

  // This key is kept under virtual_domain, yet it is set and removed by its short name. The
  // removal has to reach both the backend and this node's store.
  ASSERT_EQ(mailConfSet("catch_all-3", "bob"), 0);
  EXPECT_THAT(List("virtual_domain"), ElementsAre("catch_all-3"));
  EXPECT_TRUE(backend.removeKey("catch_all-3"));
  EXPECT_THAT(List("virtual_domain"), IsEmpty());
  EXPECT_EQ(InStore("catch_all-3"), kUnset);
}

TEST_F(BackendClient, ASetIfChangedWritesOnlyWhatTheBackendLacks) {
  MakeOneNodeCluster();
  const auto set_if_changed = [](const char* value, const char* ttl) {
    // The exit code is the answer: 0 for written, 1 for held already. A time to live of 0 means
    // that the key does not expire.
    return WLIBCExecl(kBackendUtility, kExecWait, "backend-command", "--command", "set_if_changed",
                      "--key", "note", "--value", value, "--ttl", ttl);
  };
  // A missing key holds the empty value, and stays missing.
  EXPECT_EQ(set_if_changed("", "0"), 1);
  EXPECT_EQ(RedisCli({"exists", "key:note"}), "0");

  EXPECT_EQ(set_if_changed("a", "600"), 0);
  // Held already: not written again, so the time to live is the first write's.
  EXPECT_EQ(set_if_changed("a", "0"), 1);
  // Redis answers -1 for a key without expiry, which is what a second write with 0 would have
  // left.
  EXPECT_NE(RedisCli({"pttl", "key:note"}), "-1");
  EXPECT_EQ(set_if_changed("b", "0"), 0);
  EXPECT_EQ(RedisCli({"pttl", "key:note"}), "-1");
  EXPECT_EQ(InBackend("note"), "b");
}

TEST_F(BackendClient, ALockHoldsUntilItIsReleasedOrExpires) {
  const std::string id = MakeOneNodeCluster();
  ASSERT_EQ(mailClusterLockAcquire_c("a/b", 600), 0);
  // The lock's value is the id of the node that holds it. Holding it does not let the same node
  // take it again.
  EXPECT_EQ(InBackend("orvexa_server_lock/a/b"), id);
  EXPECT_EQ(mailClusterLockAcquire_c("a/b", 600), -1);
  EXPECT_FALSE(backend.getUploadKeyLock("a/b", 1));
  EXPECT_EQ(mailClusterLockRelease_c("a/b"), 0);
  EXPECT_FALSE(backend.getUploadKeyLock("a/b", 0));

  // Nobody releases this one: it expires after a second, and the emptied parent goes with it, so
  // the lock can be had again.
  ASSERT_TRUE(backend.acquireLock("a/b", 1));
  EXPECT_TRUE(Eventually([&] { return !backend.exist("orvexa_server_lock/a"); }));
  EXPECT_TRUE(backend.getUploadKeyLock("a/b", 1));
}

TEST_F(BackendClient, TasksAreQueuedForANode) {
  MakeOneNodeCluster();
  ASSERT_TRUE(backend.taskAdd("node", "one", composeCustomSyncFileKey("/a/b"), TASK_FILE, "tr"));
  // A type without a name leaves its field empty, and the task is queued all the same. An entry
  // reads type, tr and key, with | between them.
  ASSERT_TRUE(backend.taskAdd("node", "two", "k", static_cast<TASK_TYPE>(7), "tr"));
  EXPECT_EQ(InBackend("task_queue/node/one"), "FILE|tr|sync_file-_a_b");
  EXPECT_EQ(InBackend("task_queue/node/two"), "|tr|k");
  EXPECT_TRUE(backend.taskExist("node", "one"));
  EXPECT_FALSE(backend.taskExist("other", "one"));

  // Every task has a new name, so whatever its removal leaves behind would pile up.
  EXPECT_TRUE(backend.removeKey("task_queue/node/one"));
  EXPECT_FALSE(backend.taskExist("node", "one"));
  EXPECT_EQ(MustShell("find /run/lock -name '*task_queue*'"), "");
}

TEST_F(BackendClient, AFailingUtilityLeavesNoPartialValue) {
  std::vector<std::string> names;
  std::string value;
  {
    // The script prints names and then fails. A value read this way is dropped, but a listing
    // keeps the names, without the listed key itself.
    const FakeProgram utility(kBackendUtility, "echo 'a/b a/b/x  a/b/y'; exit 1");
    EXPECT_FALSE(backend.getKey("k", value, false));
    EXPECT_EQ(value, "");
    EXPECT_THAT(List("a/b"), ElementsAre("x", "y"));
  }
  // With no utility to run, a listing fails, and the node does not claim to be master.
  Remove(kBackendUtility);
  EXPECT_FALSE(backend.ls("a/b", names));
  EXPECT_FALSE(backend.isRedisMaster());
}

TEST_F(BackendClient, AServerThatRefusesWritesOrHangsIsUnhealthy) {
  MakeOneNodeCluster();
  // The cached answer is renewed in the background, so it is polled until it changes.
  const auto cache_says = [](bool healthy) {
    return Eventually([&] { return ZARVMailNodeCluster::isClusterHealth(true) == healthy; });
  };
  // One byte of memory makes Redis refuse writes while it still answers reads. 0 lifts the limit.
  RedisCli({"config", "set", "maxmemory", "1"});
  EXPECT_TRUE(cache_says(false));
  EXPECT_FALSE(ZARVMailNodeCluster::isClusterHealth(false));
  RedisCli({"config", "set", "maxmemory", "0"});
  EXPECT_TRUE(cache_says(true));

  const std::string info = RedisCli({"info", "server"});
  // The text "process_id:" has 11 characters, and stoi stops at the end of the line. A stopped
  // server still has its port open but does not answer, so setKey has to give up by itself.
  ASSERT_EQ(kill(std::stoi(info.substr(info.find("process_id:") + 11)), SIGSTOP), 0);
  EXPECT_FALSE(backend.setKey("k", "v", 0));
}

TEST_F(BackendClient, BecomingMasterSucceedsOnlyIfTheServerAgrees) {
  const Cluster cluster(2);
  EXPECT_TRUE(cluster[0].Run([&] { return backend.isRedisMaster(); }));
  cluster[1].Run([&] {
    EXPECT_FALSE(backend.isRedisMaster());
    const std::string settings = ReadFile(kBackendConf);
    // With a wrong password the server refuses the command, and this must not be reported as
    // success. The right settings come back before the second try.
    WriteFile(kBackendConf, R"({"password":"wrong"})");
    EXPECT_FALSE(backend.becomeRedisMaster());
    EXPECT_TRUE(Logged("Failed to set slaveof no one"));
    WriteFile(kBackendConf, settings);

    // Passes each call on to the real program and records it.
    const FakeProgram client("/usr/bin/redis-cli", "exec \"$REAL\" \"$@\"");
    const AsPackageUser user;
    EXPECT_TRUE(backend.becomeRedisMaster());
    // The rewrite puts the new role into the server's file. Without it a restart would make the
    // node a replica again.
    EXPECT_THAT(client.Calls(), ElementsAre(ElementsAre("-p", "8500", "SLAVEOF", "NO", "ONE"),
                                            ElementsAre("-p", "8500", "CONFIG", "rewrite")));
    EXPECT_THAT(ReadFile(kRedisConf), testing::Not(testing::ContainsRegex("\n(slave|replica)of ")));
    EXPECT_EQ(ModeOf(kRedisConf), 0600);
    EXPECT_TRUE(backend.isRedisMaster());
  });
}

}  // namespace
