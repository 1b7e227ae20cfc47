#include <zarvtarnwell/platform/os/json.h>

#include <algorithm>

#include "store_support.h"

namespace {

using namespace sandbox;
using namespace zarvtarnwell;
using namespace ZARV::ORVEXA_SERVER;

const std::string kPostfixScript = std::string(kDaemonScriptDir) + "postfix.sh";
// The lock that guards the store's file of the key "race".
constexpr char kRaceLock[] = "/run/lock/orvexa_server/mailconf-race";

long Reloads(const FakeProgram& script) {
  return std::ranges::count(script.Calls(), std::vector<std::string>{"reload"});
}

TEST(Dispatcher, ANodeThatWasDownHasTheChangeAfterItStarts) {
  const Cluster cluster(2);
  cluster[0].Run([] { ASSERT_EQ(mailConfSet({{"always_bcc", "old"}, {"doomed", "old"}}), 0); });
  cluster[1].Run([] {
    ASSERT_TRUE(ReachesStore("always_bcc", "old") && ReachesStore("doomed", "old"));
    ASSERT_EQ(mailConfSet("local_only", "mine", false), 0);
  });
  cluster.Settle();

  cluster[1].Reboot();
  cluster[0].Run([] {
    ZARVMailNodeCluster node;
    ASSERT_EQ(mailConfSet({{"always_bcc", "new"}, {"added", "new"}}), 0);
    ASSERT_TRUE(node.removeKey("doomed"));
    ASSERT_TRUE(node.removeDir(kSyncMarkDir));  // as if they had expired
  });

  cluster[1].Run([&] {
    const FakeProgram postfix(kPostfixScript);
    ASSERT_TRUE(ZARVMailNodeCluster().start({{"all", {cluster[0].ip(), cluster[1].ip()}}}));
    EXPECT_TRUE(ReachesStore("always_bcc", "new"));
    EXPECT_TRUE(ReachesStore("added", "new"));
    EXPECT_TRUE(ReachesStore("doomed", kUnset));
    EXPECT_TRUE(Eventually([&] { return Reloads(postfix) > 0; }));
    EXPECT_EQ(InStore("local_only"), "mine");
  });
}

// Member 1's dispatcher is away while member 0 changes a setting, and the marks of that change
// expire. Member 1 then sets the same value itself, which only brings its copy up to the backend:
// its Postfix has to take the value up all the same once its dispatcher runs again.
TEST(Dispatcher, ANodeThatCaughtUpRunsItsServiceWithTheStoredValue) {
  const Cluster cluster(2);
  cluster[1].Run([] { ControlDispatcher("stop"); });
  cluster[0].Run([] {
    ASSERT_EQ(mailConfSet("smtp_port", "2600"), 0);
    ASSERT_TRUE(ZARVMailNodeCluster().removeDir(kSyncMarkDir));  // as if they had expired
  });

  cluster[1].Run([] {
    // A stand-in for Postfix, which runs with the port that the store had when it was last loaded.
    constexpr char kRunning[] = "/tmp/postfix-runs-with";
    const FakeProgram postfix(kPostfixScript, "[[ $1 == reload ]] || exit 0\ncp " +
                                                  StorePath("smtp_port") + " " + kRunning);
    ASSERT_EQ(mailConfSet("smtp_port", "2600"), 0);
    ASSERT_EQ(InStore("smtp_port"), "2600");
    ControlDispatcher("start");
    EXPECT_TRUE(Eventually([&] {
      const auto running = ReadJsonFile(kRunning);
      return running && JsonString(*running, "smtp_port") == "2600";
    }));
  });
}

TEST(Dispatcher, CatchesUpAfterALostConnectionButNeverFollowsAnEmptyBackend) {
  MakeOneNodeCluster();
  ASSERT_EQ(mailConfSet("note", "old"), 0);
  AwaitDispatcher();
  RedisCli({"set", "key:note", "unannounced"});
  RedisCli({"client", "kill", "type", "pubsub"});
  EXPECT_TRUE(ReachesStore("note", "unannounced"));

  RedisCli({"flushall"});
  RedisCli({"client", "kill", "type", "pubsub"});
  AwaitDispatcher();
  AwaitDispatcher();
  EXPECT_EQ(InStore("note"), "unannounced");
}

TEST(Dispatcher, NeverPutsAnOlderValueOverANewerOne) {
  const Cluster cluster(2);
  constexpr int kLast = 30;
  Job watcher = cluster[0].Start([] {
    for (int newest = 0; newest < kLast;) {
      const int now = atoi(InStore("counter").c_str());
      ASSERT_GE(now, newest);
      newest = now;
    }
  });
  cluster[1].Run([] {
    for (int i = 1; i <= kLast; ++i) {
      ASSERT_EQ(mailConfSet("counter", std::to_string(i)), 0);
      ASSERT_EQ(InBackend("counter"), std::to_string(i));
      ASSERT_EQ(InStore("counter"), std::to_string(i));
    }
  });
  watcher.Wait();

  // The dispatcher hears of "first" only, and has to wait for the file while "second" is written.
  cluster[0].Run([] {
    const auto write_twice = [](auto& key, auto&, auto& value, bool, int, bool) {
      OrvexaServerBACKENDWrap backend;
      return backend.setKey(key, "first", 0) && backend.exist(key) &&
                     RedisCli({"set", "key:" + key, value}) == "OK"
                 ? 1
                 : -1;
    };
    ASSERT_EQ(
        dumpMailConfToFile("race", "race", "second", false, true, kStoreDir, 0, true, write_twice),
        1);
    AwaitDispatcher();
    EXPECT_EQ(InStore("race"), "second");

    // Nor does a key come back while it is being removed, even if the dispatcher hears of it then.
    // The removal holds the file's lock, so the dispatcher either waits for it (which the kernel
    // lists as a blocked lock) or has copied the key back: the fake goes on only when one of the
    // two has happened, however long the dispatcher takes to hear of the change.
    const std::string store = StorePath("race");
    const FakeProgram utility(
        kBackendUtility,
        "if [[ $3 == del ]]; then\n"
        "  \"$REAL\" backend-command --command set --key race --value second"
        " --ttl 0\n"
        "  lock=$(stat -c %i " +
            std::string(kRaceLock) +
            ") || exit 2\n"
            "  for ((i = 0; i < 2000; ++i)); do\n"
            "    grep -q second " +
            store +
            " && exit 1\n"
            "    grep -Eq \"^[0-9]+: -> FLOCK .*:$lock \" /proc/locks && break\n"
            "    sleep 0.01\n"
            "  done\n"
            "  ((i < 2000)) || exit 3\n"
            "fi\n"
            "exec \"$REAL\" \"$@\"");
    EXPECT_TRUE(OrvexaServerBACKENDWrap().removeKey("race"));
    AwaitDispatcher();
    EXPECT_EQ(InStore("race"), kUnset);
  });
}

TEST(Dispatcher, ReloadsAServiceAndThenClearsItsMarkWithoutHoldingUpTheMirror) {
  MakeOneNodeCluster();
  ZARVMailNodeCluster cluster;
  const FakeProgram postfix(kPostfixScript,
                            "[[ $1 == reload ]] || exit 0\n"
                            "until [[ -e /tmp/go ]]; do sleep 0.02; done; exit 4");
  ASSERT_EQ(mailConfSet("always_bcc", "1"), 0);
  ASSERT_TRUE(Eventually([&] { return Reloads(postfix) == 1; }));

  // The running reload may have missed this change, and the pending mark keeps it from setting one.
  ASSERT_EQ(mailConfSet("always_bcc", "2"), 0);
  AwaitDispatcher();
  EXPECT_TRUE(cluster.isClusterSyncing());

  WriteFile("/tmp/go", "");
  EXPECT_TRUE(Eventually([&] { return !cluster.isClusterSyncing(); }));
  EXPECT_TRUE(Logged("postfix.sh reload, err: 4"));
  EXPECT_TRUE(Eventually([&] { return Reloads(postfix) >= 2; }));
}

TEST(Dispatcher, DropsCopiesOfExpiredMarksAndRetriesAFailedCopy) {
  MakeOneNodeCluster();
  ZARVMailNodeCluster cluster;
  WriteFile(StorePath("note"), "{");
  ASSERT_TRUE(cluster.setKey("note", "v", 0));
  ASSERT_TRUE(cluster.setServiceSync(kDovecotService, "dead-node", false, 1, ""));
  EXPECT_TRUE(Eventually([] { return ReadFile(StorePath(kSyncMarkDir)) == "{}\n"; }));

  AwaitDispatcher();
  Remove(StorePath("note"));
  EXPECT_TRUE(ReachesStore("note", "v"));
}

TEST(Dispatcher, HoldsBackWhileSuspended) {
  MakeOneNodeCluster();
  ZARVMailNodeCluster cluster;
  cluster.suspendMailEventDispatcher(0);
  ASSERT_TRUE(cluster.setKey("note", "1", 0));
  // Status files are still kept, which shows that the dispatcher has come past the change.
  ASSERT_TRUE(cluster.setKey("service_status/tarnwell_service_spam/other", "0", 0));
  ASSERT_TRUE(Eventually([] { return Exists(std::string(kServiceStatusDir) + kSpamService); }));
  EXPECT_EQ(InStore("note"), kUnset);
  cluster.unSuspendMailEventDispatcher();
  EXPECT_TRUE(ReachesStore("note", "1"));

  cluster.suspendMailEventDispatcher(2);
  ASSERT_TRUE(cluster.setKey("note", "2", 0));
  EXPECT_TRUE(ReachesStore("note", "2"));
}

TEST(Dispatcher, EveryLivingNodeAnswersAndIsReportedAlive) {
  const Cluster cluster(2);
  const auto alive_are = [&](const std::string& expected) {
    return cluster[0].Run([&] {
      return Eventually([&] {
        std::string alive;
        return aliveServiceGet(kBalancerService, alive) == 0 && alive == expected;
      });
    });
  };
  EXPECT_TRUE(cluster[1].Run([] { return ZARVMailNodeCluster().waitCallbackReady(30, 0); }));
  EXPECT_TRUE(alive_are(cluster[0].ip() + " " + cluster[1].ip()));
  cluster[1].KillAll();
  EXPECT_FALSE(cluster[0].Run([] { return ZARVMailNodeCluster().waitCallbackReady(1, 0); }));
  EXPECT_TRUE(alive_are(cluster[0].ip()));
}

TEST(Dispatcher, KeepsANewAddressUntilItIsPublished) {
  const std::string id = MakeOneNodeCluster();
  ZARVMailNodeCluster cluster;
  ControlDispatcher("stop");
  ASSERT_EQ(mailConfSet(id, "10.0.0.77", false), 0);
  ASSERT_TRUE(cluster.setKey("note", "missed", 0));

  ASSERT_TRUE(cluster.watchRestart(false));
  ASSERT_TRUE(ReachesStore("note", "missed"));
  AwaitDispatcher();
  EXPECT_EQ(InStore(id), "10.0.0.77");
  ASSERT_TRUE(cluster.setKey(id, "10.0.0.78", 0));
  EXPECT_TRUE(ReachesStore(id, "10.0.0.78"));
}

TEST(Dispatcher, HearsOfAKeyFromRootAloneEvenWithoutABackend) {
  MakeOneNodeCluster();
  const FakeProgram postfix(kPostfixScript);
  StopBackend();
  const std::vector<std::string> event = {
      kBackendUtility, "sendDisaptcherEvent", "-type", "TREE", "-tree", "smtp",
      "-key",          "always_bcc"};
  std::vector<std::string> by_alice = {"setpriv", "--reuid=alice"};
  by_alice.insert(by_alice.end(), event.begin(), event.end());
  EXPECT_THAT(RunProgram(by_alice).err, testing::HasSubstr("Permission denied"));
  MustRun(event);
  EXPECT_TRUE(Eventually([&] { return Reloads(postfix) > 0; }));
}

}  // namespace
