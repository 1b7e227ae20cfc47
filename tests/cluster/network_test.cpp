// Interfaces, addresses and the firewall.

#include <zarvtarnwell/platform/os/firewall.h>

#include "cluster/store_support.h"

namespace {

using namespace sandbox;
using namespace testing;
using namespace ZARV::ORVEXA_SERVER;

std::map<std::string, std::string> Interfaces() {
  std::map<std::string, std::string> interfaces;
  EXPECT_TRUE(ZARVMailNodeCluster::getNodeIPIFMap(interfaces));
  return interfaces;
}

// Whether `from` can connect to a port of the test's own node.
bool Reaches(const Node& from, int port) {
  const std::string connect = ": <>/dev/tcp/" + OwnIp() + "/" + std::to_string(port);
  return from.Run([&] { return RunProgram({"timeout", "2", "bash", "-c", connect}).status == 0; });
}

TEST(Interfaces, OnlyConnectedOnesCount) {
  MustRun({"ip", "-batch", "-"},
          "link add eth1 up type veth peer name unplugged\n"
          "address add 192.168.1.1/24 dev eth1\n"
          "address add 10.1.0.1/16 dev eth0 label eth0:1 valid_lft 600 preferred_lft 600\n");
  EXPECT_THAT(Interfaces(), ElementsAre(Pair("10.0.0.1", "eth0"), Pair("10.1.0.1", "eth0:1")));

  ZARVMailNodeCluster cluster;
  EXPECT_EQ(cluster.getIFIP("eth0:1"), "10.1.0.1");
  EXPECT_EQ(cluster.getIFIP("eth1"), "");
  EXPECT_EQ(cluster.searchHostIP({"192.168.1.1", "10.1.0.1", "10.0.0.1"}), "10.1.0.1");
  EXPECT_TRUE(cluster.isIFStatic("eth0"));
  EXPECT_FALSE(cluster.isIFStatic("eth0:1"));
  EXPECT_FALSE(cluster.isIFStatic("eth*"));
  EXPECT_TRUE(cluster.isConflicWithExistIP("10.1.0.1", false));
  EXPECT_TRUE(cluster.isConflicWithExistIP("", false));
  EXPECT_FALSE(cluster.isConflicWithExistIP("10.0.0.2", false));

  EXPECT_EQ(cluster.getBalancerIF(), "");
  ASSERT_TRUE(
      cluster.localIdIpMapUpdate({{"tarnwell_id-1", OwnIp()}}, "tarnwell_id-1", false, false));
  EXPECT_EQ(cluster.getBalancerIF(), "eth0:ORX");
  mailConfSet("node_bind_if-tarnwell_id-1", "bond0", /*sync=*/false);
  EXPECT_EQ(cluster.getHostIF(), "bond0");

  // What cannot be checked counts as taken.
  MustShell("ip address flush dev eth0 && ip link delete eth1");
  EXPECT_TRUE(cluster.isConflicWithExistIP("10.0.0.2", false));
  EXPECT_TRUE(Logged("No interface."));
}

TEST(Interfaces, PairingModeKnowsAnInterfaceByThePairsAddress) {
  MustShell("ip address add 10.0.0.100/24 dev eth0");
  EXPECT_THAT(Interfaces(), SizeIs(2));
  WriteFile("/run/keepalived.pid", std::to_string(getpid()) + "\n");
  EXPECT_THAT(Interfaces(), ElementsAre(Pair("10.0.0.100", "eth0")));

  mailConfSet("cluster_peers", "a", /*sync=*/false);
  EXPECT_TRUE(ZARVMailNodeCluster().isValidKXVEnv());
  mailConfSet("cluster_peers", "a b", /*sync=*/false);
  EXPECT_FALSE(ZARVMailNodeCluster().isValidKXVEnv());

  WriteFile("/etc.defaults/zarvinfo.conf", "no_support_xa=\"no\"\nsupport_xa=\"yes\"\n");
  EXPECT_FALSE(ZARVMailNodeCluster::isKXV());
}

TEST(Interfaces, BalancerAddressMustFitTheSubnet) {
  const struct {
    const char *address, *netmask, *interface;
    bool fits;
  } cases[] = {
      {"10.0.0.200", "255.255.255.0", "eth0", true},
      {"10.0.1.200", "255.255.255.0", "eth0", false},
      {"10.0.0.200", "255.255.0.0", "eth0", false},
      {"10.0.0.255", "255.255.255.0", "eth0", false},
      {"10.0.0.0", "255.255.255.0", "eth0", false},
      {"10.0.0", "255.255.255.0", "eth0", false},
      {"10.0.0.200", "255.255.255.0", "eth9", false},
  };
  for (const auto& [address, netmask, interface, fits] : cases) {
    EXPECT_EQ(ZARVMailNodeCluster().isBalancerAddrInSameSubnet(address, netmask, interface), fits)
        << address << '/' << netmask << ' ' << interface;
  }
}

TEST(Firewall, ClusterPortsAnswerOnlyToTheListedNodes) {
  MakeOneNodeCluster();
  const Node peer, stranger;
  ZARVMailNodeCluster cluster;
  EXPECT_FALSE(Reaches(peer, 8500));

  ASSERT_TRUE(cluster.refreshFirewall({OwnIp(), peer.ip(), "fd00::2"}));
  ASSERT_TRUE(cluster.refreshFirewall({}));
  for (const int port : {8500, 8502}) {
    EXPECT_TRUE(Reaches(peer, port));
    EXPECT_FALSE(Reaches(stranger, port));
  }

  // A list that is refused adds no rule, and lays nothing open.
  EXPECT_FALSE(cluster.refreshFirewall({peer.ip(), "10.0.0.0/8"}));
  EXPECT_FALSE(cluster.refreshFirewall({peer.ip() + "\naccept"}));
  EXPECT_FALSE(Reaches(stranger, 8502));
  EXPECT_TRUE(cluster.isClusterHealth(false));
}

TEST(Firewall, OrdinaryUsersOfAMemberCannotReachTheFileBuffer) {
  const Cluster cluster(2);
  const auto connects = [&](size_t member, const std::string& user, const std::string& host) {
    const std::string connect = ": <>/dev/tcp/" + host + "/8502";
    return cluster[member].Run([&] {
      return RunProgram({"runuser", "-u", user, "--", "bash", "-c", connect}).status == 0;
    });
  };
  for (const std::string user : {"root", "Orvexa-Server", "alice"}) {
    EXPECT_EQ(connects(0, user, "127.0.0.1"), user != "alice") << user;
    EXPECT_EQ(connects(1, user, cluster[0].ip()), user != "alice") << user;
  }
}

TEST(Firewall, NewClusterGetsThroughTheHostsOwnRules) {
  MustRun({"nft", "-f", "-"},
          "table inet filter { chain input { type filter hook input priority 0; policy drop;\n"
          "iif lo accept; }; }\n");
  MakeOneNodeCluster();
  const Node peer, stranger;
  MustShell("memcached -d -u root -p 993");
  ZARVMailNodeCluster cluster;
  ASSERT_TRUE(cluster.refreshFirewall({peer.ip()}));
  EXPECT_TRUE(Eventually([&] { return Reaches(stranger, 993); }));
  EXPECT_TRUE(Reaches(peer, 8500));
  EXPECT_FALSE(Reaches(stranger, 8500));

  // Nothing is reserved twice, and the cluster's own rule goes with the cluster.
  ASSERT_TRUE(cluster.setupEnv({{"tarnwell_id-1", OwnIp()}}, {}, {}, ""));
  EXPECT_EQ(MustShell("nft list ruleset | grep -c comment"), "10");
  EXPECT_EQ(WLIBFwRuleReserveServInsert("mail_smtp,telnet"), -1);
}

}  // namespace
