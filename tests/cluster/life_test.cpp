// A cluster's life on several nodes.

#include "cluster/store_support.h"

namespace {

using namespace sandbox;
using namespace ZARV::ORVEXA_SERVER;
using testing::HasSubstr;
using testing::Not;

// The check runs inside `node`, so the answer is about what that member reads, not what the writer
// sees.
bool ComesToRead(const Node& node, const std::string& key, const std::string& value) {
  return node.Run([&] { return ReachesStore(key, value); });
}

// The package user is held for the length of the write. The result is that of mailConfSet: 0 when
// the write is accepted, -1 when no master can take it.
int Set(const Node& node, const std::string& key, const std::string& value) {
  return node.Run([&] {
    const AsPackageUser package_user;
    return mailConfSet(key, value);
  });
}

// The stages share one cluster and build on each other: the setting and the lock made under the
// first master are what the later stages look for after its death.
TEST(Life, ThreeNodesShareSettingsOutliveTheirMasterAndShrink) {
  const Cluster cluster(3);
  const Node& first = cluster[0];
  for (const Node* node : {&cluster[0], &cluster[1], &cluster[2]}) {
    node->Run([&] {
      EXPECT_EQ(InStore("cluster_peers"),
                cluster.id(0) + " " + cluster.id(1) + " " + cluster.id(2));
      std::vector<std::string> ips;
      ZARVMailNodeCluster().listPeersIP(ips);
      EXPECT_THAT(ips, testing::ElementsAre(cluster[0].ip(), cluster[1].ip(), cluster[2].ip()));
      // Nodes are compared by address, so this expects true on member 0 and false on the other
      // two.
      EXPECT_EQ(ZARVMailNodeCluster().isRedisMaster(), node == &first);
      EXPECT_EQ(ZARVMailNodeCluster().isBlancerMaster(), node == &first);
    });
  }

  // A setting that is changed on a replica is read on all three.
  ASSERT_EQ(Set(cluster[2], "smtp_port", "2525"), 0);
  for (size_t member : {0, 1, 2}) {
    EXPECT_TRUE(ComesToRead(cluster[member], "smtp_port", "2525")) << member;
  }

  // Exactly one contender gets a lock.
  std::vector<Job<bool>> contenders;
  // i % 3 gives each member three contenders, and all nine are started before the first is waited
  // for, so that they compete across nodes and within one.
  for (size_t i = 0; i < 9; ++i) {
    contenders.push_back(
        cluster[i % 3].Start([] { return ZARVMailNodeCluster().acquireLock("upgrade", 600); }));
  }
  int holders = 0;
  for (Job<bool>& contender : contenders) holders += contender.Wait();
  EXPECT_EQ(holders, 1);

  // Without the master, writes are refused and change nothing. Nothing waits for the replicas
  // first: what the master acknowledged, they have.
  first.KillAll();
  // The refused value 26 differs from the stored 2525, so a write that failed but still left a
  // trace would show.
  for (size_t member : {1, 2}) {
    EXPECT_EQ(Set(cluster[member], "smtp_port", "26"), -1);
    cluster[member].Run([] {
      EXPECT_EQ(ZARVMailNodeCluster().getClusterStatus(), kClusterUnhealthy);
      EXPECT_EQ(InStore("smtp_port"), "2525");
    });
  }

  // A survivor takes over, with all the data, and the other follows it.
  const size_t heir_index = cluster.FailOver(0);
  // Member 0 is dead, so the heir is 1 or 2 and the other survivor is 3 minus that: 3 - 1 = 2, 3 -
  // 2 = 1.
  const Node &heir = cluster[heir_index], &other = cluster[3 - heir_index];
  for (const Node* node : {&heir, &other}) {
    node->Run([&] {
      // The lock was granted under the dead master. A refusal here means that it outlived the
      // fail-over; a grant would give it a second holder.
      EXPECT_FALSE(ZARVMailNodeCluster().acquireLock("upgrade", 600));
      EXPECT_EQ(InBackend("smtp_port"), "2525");
    });
  }
  heir.Run([] { EXPECT_EQ(ModeOf(zarvtarnwell::kRedisConf), 0600); });

  // The dead node is removed.
  heir.Run([&] {
    const AsPackageUser package_user;
    ZARVMailNodeCluster self;
    ASSERT_TRUE(self.memberDelCheck(cluster.id(0)));
    ASSERT_TRUE(self.addRemoveNodeConfig(FullMember(cluster.id(0), first.ip()), /*add=*/false));
  });
  const std::string survivors = cluster.id(1) + " " + cluster.id(2);
  for (const Node* node : {&heir, &other}) {
    // The heir comes first in cluster_peers, while the lists below keep the order of joining. With
    // member 2 as heir that is "id2 id1" here and "id1 id2" there.
    EXPECT_TRUE(ComesToRead(*node, "cluster_peers",
                            cluster.id(heir_index) + " " + cluster.id(3 - heir_index)));
    for (const char* list : {"consul_peers", "balancer"}) {
      EXPECT_TRUE(ComesToRead(*node, list, survivors)) << list;
    }
    // The balancer role goes to member 1 whichever survivor became the backend's master: the two
    // roles move independently.
    EXPECT_TRUE(ComesToRead(*node, "balancer_master_node", cluster.id(1)));
    EXPECT_TRUE(ComesToRead(*node, cluster.id(0), kUnset));
    EXPECT_TRUE(ComesToRead(*node, "node_ip_list-" + cluster.id(0), kUnset));
    node->Run([&] {
      EXPECT_THAT(InStore("mailer") + InStore("storager"), Not(HasSubstr(cluster.id(0))));
    });
  }

  // Writes work again, and go on working when the new master has been restarted.
  ASSERT_EQ(Set(other, "smtp_port", "587"), 0);
  EXPECT_TRUE(ComesToRead(heir, "smtp_port", "587"));
  heir.Reboot();
  cluster.Restart(heir_index);
  ASSERT_EQ(Set(heir, "smtp_port", "25"), 0);
  EXPECT_TRUE(ComesToRead(other, "smtp_port", "25"));
  cluster.Settle(3 - heir_index);
}

// The replica's start must succeed while its master is down, though the cluster is not healthy
// yet. Member 1 is not started again afterwards, so the last read shows that it finds the master
// by itself.
TEST(Life, ReplicaStartsBeforeItsMaster) {
  const Cluster cluster(2);
  cluster[0].Reboot();
  cluster[1].Reboot();
  cluster[1].Run([&] {
    EXPECT_TRUE(ZARVMailNodeCluster().start({{"all", {cluster[0].ip(), cluster[1].ip()}}}));
    EXPECT_FALSE(ZARVMailNodeCluster::isClusterHealth(false));
  });
  cluster.Restart(0);
  ASSERT_EQ(Set(cluster[0], "smtp_port", "2525"), 0);
  EXPECT_TRUE(ComesToRead(cluster[1], "smtp_port", "2525"));
}

TEST(Life, NewAddressOfANodeReachesTheOthers) {
  const Cluster cluster(2);
  const std::string moved = "10.0.0.77";
  // Member 0 admits both addresses before the move, so that member 1 can reach it from the new one
  // as soon as it announces the change.
  cluster[0].Run([&] { ZARVMailNodeCluster().refreshFirewall({cluster[0].ip(), moved}); });
  cluster[1].Run([&] {
    MustShell("ip address flush dev eth0 && ip address add " + moved + "/24 dev eth0");
    const AsPackageUser package_user;
    EXPECT_TRUE(ZARVMailNodeCluster().updateSelfIdIpMap(moved));
    EXPECT_TRUE(ReachesStore(cluster.id(1), moved));
    EXPECT_TRUE(Logged("[Orvexa Server] [Mapping table Regen] - Success mapping table regen"));
  });
  EXPECT_TRUE(ComesToRead(cluster[0], cluster.id(1), moved));
}

}  // namespace
