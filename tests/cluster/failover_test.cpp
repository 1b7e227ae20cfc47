// A master that dies at a bad moment, and the survivor that takes its place.

#include <sstream>

#include "cluster/store_support.h"

namespace {

using namespace sandbox;
using namespace ZARV::ORVEXA_SERVER;
using namespace zarvtarnwell;
using testing::UnorderedElementsAreArray;

int Set(const Node& node, const std::string& key, const std::string& value) {
  return node.Run([&] {
    const AsPackageUser package_user;
    return mailConfSet(key, value);
  });
}

bool Lock(const Node& node) {
  return node.Run([] { return ZARVMailNodeCluster().acquireLock("upgrade", 600); });
}

// Drops on `node` whatever comes from `ip`, or lets it through again.
void Cut(const Node& node, const std::string& ip) {
  node.Run([&] {
    MustShell(
        "nft add table inet cut && nft add chain inet cut input "
        "'{ type filter hook input priority -10; }' && "
        "nft add rule inet cut input ip saddr " +
        ip + " drop");
  });
}

void Mend(const Node& node) {
  node.Run([] { MustShell("nft delete table inet cut"); });
}

std::string Role(const Node& node) {
  return node.Run([] {
    const std::string info = RedisCli({"INFO", "replication"});
    const size_t start = info.find("role:") + 5;
    return info.substr(start, info.find_first_of("\r\n", start) - start);
  });
}

std::vector<std::string> Items(const std::string& list) {
  std::vector<std::string> items;
  std::istringstream words(list);
  for (std::string word; words >> word;) items.push_back(word);
  return items;
}

// Member 0 is the master, member 1 an old replica and member 2 has just joined. The master dies
// right after writes that member 1 never saw: its heir, by the offsets, is member 2, which is not
// the first survivor in "cluster_peers".
class FailOver : public testing::Test {
 protected:
  void LoseTheMasterRightAfterAcknowledgedWrites() {
    ASSERT_EQ(cluster_.Join(/*settle=*/false), 2u);
    Cut(cluster_[1], cluster_[0].ip());
    ASSERT_EQ(Set(cluster_[2], "smtp_port", "2525"), 0);
    ASSERT_TRUE(Lock(cluster_[2]));
    cluster_[0].KillAll();
    Mend(cluster_[1]);
    ASSERT_EQ(cluster_.FailOver(0), 2u);
  }

  void RemoveTheDeadMaster() {
    cluster_[2].Run([&] {
      const AsPackageUser package_user;
      ZARVMailNodeCluster self;
      // The survivors first take in what the heir has; the check waits for that.
      ASSERT_TRUE(self.memberDelCheck(cluster_.id(0)));
      ASSERT_TRUE(
          self.addRemoveNodeConfig(FullMember(cluster_.id(0), cluster_[0].ip()), /*add=*/false));
    });
  }

  Cluster cluster_{2};
};

TEST_F(FailOver, KeepsEveryAcknowledgedWriteAndLockAndBothSurvivors) {
  LoseTheMasterRightAfterAcknowledgedWrites();
  for (size_t member : {1, 2}) {
    EXPECT_TRUE(cluster_[member].Run([] { return ReachesStore("smtp_port", "2525"); })) << member;
    EXPECT_FALSE(Lock(cluster_[member])) << member;
    // The join itself was acknowledged too.
    cluster_[member].Run([&] {
      EXPECT_EQ(InBackend("cluster_peers"),
                cluster_.id(2) + " " + cluster_.id(0) + " " + cluster_.id(1));
    });
  }

  RemoveTheDeadMaster();
  const std::vector<std::string> survivors = {cluster_.id(1), cluster_.id(2)};
  for (size_t member : {1, 2}) {
    for (const char* list : {"cluster_peers", "consul_peers", "mailer", "storager", "balancer"}) {
      EXPECT_TRUE(Eventually([&] {
        return cluster_[member].Run([&] { return Items(InStore(list)) == Items(InBackend(list)); });
      }));
      cluster_[member].Run(
          [&] { EXPECT_THAT(Items(InStore(list)), UnorderedElementsAreArray(survivors)) << list; });
    }
  }
}

TEST_F(FailOver, RegeneratedMappingAndRestartsLeaveTheHeirTheOnlyMaster) {
  LoseTheMasterRightAfterAcknowledgedWrites();
  RemoveTheDeadMaster();
  for (size_t member : {1, 2}) {
    EXPECT_TRUE(cluster_[member].Run(
        [&] { return ReachesStore("cluster_peers", cluster_.id(2) + " " + cluster_.id(1)); }));
  }

  // Member 1 stands where the master stood before the fail-over.
  for (size_t member : {1, 2}) {
    cluster_[member].Run([&] {
      const AsPackageUser package_user;
      EXPECT_TRUE(ZARVMailNodeCluster().updateSelfIdIpMap(cluster_[member].ip()));
    });
  }
  EXPECT_EQ(Role(cluster_[1]), "slave");
  EXPECT_EQ(Role(cluster_[2]), "master");

  for (size_t member : {2, 1}) {
    cluster_[member].Reboot();
    cluster_.Restart(member);
  }
  EXPECT_EQ(Role(cluster_[1]), "slave");
  EXPECT_EQ(Role(cluster_[2]), "master");
  ASSERT_EQ(Set(cluster_[1], "smtp_port", "587"), 0);
  for (size_t member : {1, 2}) {
    EXPECT_TRUE(cluster_[member].Run([] { return ReachesStore("smtp_port", "587"); }));
    EXPECT_FALSE(Lock(cluster_[member])) << member;
  }
  cluster_.Settle(1);
}

TEST_F(FailOver, ABalancerElectedWithoutTheMasterIsRefusedAndOneAfterItHolds) {
  ASSERT_EQ(cluster_.Join(), 2u);
  cluster_[0].KillAll();
  cluster_[1].Run([] {
    const AsPackageUser package_user;
    EXPECT_FALSE(ZARVMailNodeCluster().calMasterBalancer(true));
    EXPECT_TRUE(Logged("master balancer on this node alone"));
  });

  cluster_.FailOver(0);
  const std::string elected = cluster_[1].Run([&]() -> std::string {
    const AsPackageUser package_user;
    // As any balancer's, the dead node's entry in the service registry expires after a while.
    EXPECT_TRUE(Eventually([&] {
      std::string alive;
      return aliveServiceGet(kBalancerService, alive) == 0 &&
             alive.find(cluster_[0].ip()) == std::string::npos;
    }));
    EXPECT_TRUE(ZARVMailNodeCluster().calMasterBalancer(true));
    return InStore(kMasterBalancerKey);
  });
  EXPECT_NE(elected, cluster_.id(0));
  for (size_t member : {1, 2}) {
    EXPECT_TRUE(cluster_[member].Run([&] { return ReachesStore(kMasterBalancerKey, elected); }))
        << member;
  }
}

TEST(DeadMember, ItsOwnMarksHoldUpNoRemoval) {
  const Cluster cluster(2);
  cluster[1].KillAll();
  cluster[0].Run([&] {
    ASSERT_EQ(mailConfSet("smtp_port", "2525"), 0);
    ZARVMailNodeCluster self;
    ASSERT_TRUE(self.isServiceSync(kPostfixService, cluster.id(1), ""));
    EXPECT_TRUE(self.memberDelCheck(cluster.id(1)));
    EXPECT_TRUE(self.addRemoveNodeConfig(FullMember(cluster.id(1), cluster[1].ip()), false));
    EXPECT_EQ(InBackend("cluster_peers"), cluster.id(0));
  });
}

}  // namespace
