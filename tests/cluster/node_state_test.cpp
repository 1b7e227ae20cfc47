// A node's identity, its peers, and the status of the cluster and its services.

#include <ctime>

#include "store_support.h"

namespace {

using namespace sandbox;
using namespace zarvtarnwell;
using namespace ZARV::ORVEXA_SERVER;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Pair;

TEST(NodeIdentity, ComesFromTheLocalIdFileAndTheMappingTable) {
  std::vector<std::string> peers = {"stale"};
  ZARVMailNodeCluster bare;
  EXPECT_EQ(bare.getHostIP(), "");
  EXPECT_TRUE(bare.listPeers(peers));
  EXPECT_THAT(peers, IsEmpty());
  EXPECT_TRUE(Logged("Failed to load key cluster_peers"));
  EXPECT_EQ(checkAAStructure(), -1);

  WriteFile(StorePath("local_id_file"), R"({"id":"b"})");
  WriteFile(StorePath("mapping_table"),
            R"({"x/b":"10.0.0.2","a":"10.0.0.2","x/c/d":"10.0.0.3","x/e":[]})");
  ZARVMailNodeCluster cluster;
  EXPECT_EQ(cluster.getHostIP(), "10.0.0.2");
  EXPECT_EQ(cluster.ipToID("10.0.0.2"), "a");
  EXPECT_EQ(cluster.ipToID("10.0.0.9"), "");
  EXPECT_TRUE(Logged("Failed to find ID of ip:[10.0.0.9]"));

  ASSERT_EQ(mailConfSet(kPeersKey, " b  c/d e ", false), 0);
  EXPECT_TRUE(cluster.listPeersIP(peers));
  EXPECT_THAT(peers, ElementsAre("10.0.0.2", "", "10.0.0.3", ""));
  EXPECT_EQ(checkAAStructure(), 1);
  ASSERT_EQ(mailConfSet(kPeersKey, "b e", false), 0);
  EXPECT_EQ(checkAAStructure(), 0);
  ASSERT_EQ(mailConfSet(kPeersKey, "  ", false), 0);
  EXPECT_EQ(cluster.getPeersNum(), 0);
}

TEST(NodeIdentity, NoSettingIsTakenForANodeOrAMark) {
  ASSERT_EQ(mailConfSet("tarnwell_id-1", "10.0.0.1", false), 0);
  const std::pair<const char*, const char*> settings[] = {
      {"mapping_table", "10.0.0.5"},
      {"mapping_table/x", "10.0.0.6"},
      {"service_change", "tarnwell_service_postfix"},
  };
  for (const auto& [key, value] : settings) {
    ASSERT_EQ(mailConfSet(key, value, false), 0);
    std::string stored;
    EXPECT_EQ(mailConfGet(key, stored), 0);
    EXPECT_EQ(stored, value);
  }
  EXPECT_EQ(ReadFile(StorePath("mapping_table")),
            "{\"mapping_table/tarnwell_id-1\":\"10.0.0.1\"}\n");
  EXPECT_FALSE(Exists(StorePath("service_change")));

  ZARVMailNodeCluster cluster;
  EXPECT_EQ(cluster.ipToID("10.0.0.1"), "tarnwell_id-1");
  EXPECT_EQ(cluster.ipToID("10.0.0.5"), "");
  EXPECT_EQ(cluster.idToIP("x"), "");
}

TEST(NodeState, StatusAndSuspensionAreKeptInTheBackend) {
  MakeOneNodeCluster();
  ZARVMailNodeCluster cluster;
  EXPECT_TRUE(cluster.waitClusterHealth(1));
  cluster.setClusterStatus(static_cast<ClusterStatus>(3));
  EXPECT_EQ(cluster.getClusterStatus(), 3);
  cluster.setClusterStatus(kClusterNormal);
  EXPECT_EQ(cluster.getClusterStatus(), kClusterNormal);

  long until = -1;
  const time_t before = time(nullptr);
  cluster.suspendMailEventDispatcher(600);
  EXPECT_TRUE(cluster.isSuspendMailEventDispatcher(until));
  EXPECT_TRUE(until >= before + 600 && until <= time(nullptr) + 600) << until;
  cluster.unSuspendMailEventDispatcher();
  EXPECT_FALSE(cluster.isSuspendMailEventDispatcher(until));
  EXPECT_EQ(until, 0);

  StopBackend();
  EXPECT_EQ(cluster.getClusterStatus(), kClusterUnhealthy);
  EXPECT_FALSE(cluster.waitClusterHealth(0));
  EXPECT_FALSE(cluster.waitCallbackReady(2, 0));
  EXPECT_TRUE(Logged("Callback is not ready in timeout [2]"));
  EXPECT_FALSE(cluster.setServiceSync(kDovecotService, "n", false, 30, ""));
  EXPECT_TRUE(Logged(LOG_DEBUG, "due to cluster unhealth"));
}

TEST(SyncMarks, ASettingMarksItsServicesOnEveryPeerOnce) {
  MakeOneNodeCluster();
  ControlDispatcher("stop");
  ZARVMailNodeCluster cluster;
  ASSERT_EQ(mailConfSet(kPeersKey, "a b"), 0);

  const FakeProgram utility(kBackendUtility, "exec \"$REAL\" \"$@\"");
  ASSERT_EQ(mailConfSet("always_bcc", "1"), 0);
  ASSERT_EQ(mailConfSet("always_bcc", "2"), 0);
  const auto set = [](const char* key, const char* value, const char* ttl) {
    return ElementsAre("backend-command", "--command", "set_if_changed", "--key", key, "--value",
                       value, "--ttl", ttl);
  };
  // Each write is one run that writes unless the backend holds the value already: the second
  // change finds both marks held, and writes neither again.
  EXPECT_THAT(
      utility.Calls(),
      ElementsAre(
          set("always_bcc", "1", "0"),
          set("service_change/serv_status-a|tarnwell_service_postfix|", kPostfixService, "30"),
          set("service_change/serv_status-b|tarnwell_service_postfix|", kPostfixService, "30"),
          set("always_bcc", "2", "0"),
          set("service_change/serv_status-a|tarnwell_service_postfix|", kPostfixService, "30"),
          set("service_change/serv_status-b|tarnwell_service_postfix|", kPostfixService, "30")));
  EXPECT_TRUE(cluster.isClusterSyncing());

  // One mark is cleared, and the other vanishes from the backend alone.
  EXPECT_TRUE(cluster.setServiceSync(kPostfixService, "a", true, 0, ""));
  EXPECT_TRUE(cluster.isServiceSync(kPostfixService, "b", ""));
  ASSERT_TRUE(cluster.removeDir(kSyncMarkDir));
  EXPECT_FALSE(cluster.isServiceSync(kPostfixService, "b", ""));
  EXPECT_EQ(ReadFile(StorePath(kSyncMarkDir)), "{}\n");
  EXPECT_FALSE(cluster.isClusterSyncing());
}

TEST(SyncMarks, TakePrecedenceOverTheStatusFile) {
  MakeOneNodeCluster();
  ControlDispatcher("stop");
  WriteFile(StorePath("mapping_table"), R"({"a":"A","b":"B","c":"C","d":"D","e":"E","f":"F"})");
  ASSERT_EQ(mailConfSet(kStoragerKey, "a b c d e f"), 0);
  const std::string status_file = std::string(kServiceStatusDir) + kDovecotService;
  WriteFile(status_file, R"({"a":0,"b":1,"c":7,"d":0,"e":0})");
  ZARVMailNodeCluster cluster;
  ASSERT_TRUE(cluster.setServiceSync(kDovecotService, "d", false, 600, ""));
  ASSERT_TRUE(cluster.setServiceSync(kDovecotService, "e", false, 600, "dsync"));

  std::map<std::string, ServStatus> status;
  ASSERT_TRUE(cluster.getService(kDovecotService, status));
  EXPECT_THAT(status, ElementsAre(Pair("A", 0), Pair("B", 1), Pair("C", 2), Pair("D", 3),
                                  Pair("E", 4), Pair("F", 1)));
  std::string alive;
  EXPECT_EQ(aliveServiceGet(kDovecotService, alive), 0);
  EXPECT_EQ(alive, "A");

  // A service that stays busy is waited for, but not for ever.
  const std::string mark = "service_change/serv_status-c|tarnwell_service_dovecot|";
  ASSERT_TRUE(cluster.setKey(mark, kDovecotService, 0));
  const time_t before = time(nullptr);
  EXPECT_TRUE(cluster.setServiceSync(kDovecotService, "c", true, 0, ""));
  EXPECT_GE(time(nullptr) - before, 6);
  EXPECT_FALSE(cluster.exist(mark));

  WriteFile(status_file, "{");
  EXPECT_EQ(aliveServiceGet(kDovecotService, alive), -1);
  Remove(status_file);
  ASSERT_TRUE(cluster.getService(kDovecotService, status));
  EXPECT_THAT(status, testing::Each(Pair(testing::_, kServDown)));
}

}  // namespace
