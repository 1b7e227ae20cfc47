// Members, their roles and versions, and the balancer. The peers here exist only in the store.

#include <zarvtarnwell/cluster/version.h>

#include <array>
#include <csignal>

#include "cluster/store_support.h"

namespace {

using namespace sandbox;
using namespace testing;
using namespace zarvtarnwell;
using namespace ZARV::ORVEXA_SERVER;

// Both sort before any id that is drawn.
const std::string kPeer = "tarnwell_id-0";
const std::string kOther = "tarnwell_id-1";

class Membership : public Test {
 protected:
  void SetUp() override {
    peer_.weight = 3;
    peer_.mac = "02:00:00:00:00:09";
    peer_.ips.push_back("192.168.0.9");
  }

  // The id is mapped to its first address before the member is added, so `ips` must not be empty.
  // A failed ASSERT leaves only this helper; the calling test goes on.
  void Admit(const MemberConfig& member) {
    ASSERT_EQ(mailConfSet(member.id, member.ips.front()), 0);
    ASSERT_TRUE(ZARVMailNodeCluster().addRemoveNodeConfig(member, /*add=*/true));
  }

  // What the dispatcher of a peer would do.
  void ClearMarks() {
    // Marks are dropped both through the cluster and from this node's store, so that neither copy
    // holds up the next check.
    ZARVMailNodeCluster().removeDir(kSyncMarkDir);
    Remove(StorePath(kSyncMarkDir));
  }

  // Members are initialised in the order of declaration, so the one-node cluster already stands
  // when SetUp and the test body run.
  const std::string self_ = MakeOneNodeCluster();
  MemberConfig peer_ = FullMember(kPeer, "10.0.0.9");
};

// Compares a snapshot of the keys taken before the join with the same keys after the removal, so a
// list that keeps a trace of the peer, or loses this node, fails the test.
TEST_F(Membership, LeavingUndoesAllThatJoiningDid) {
  const std::string keys[] = {"cluster_peers",
                              "consul_peers",
                              "mailer",
                              "storager",
                              "balancer",
                              "mailer_weight_list",
                              "node_ip_list-" + kPeer,
                              "peer_info_mac-" + kPeer,
                              kPeer};
  // The reader is a parameter, so the same keys can be read in the same order from the backend or
  // from this node's store, and the results compared position by position.
  const auto read_all = [&](auto read) {
    std::vector<std::string> values;
    for (const std::string& key : keys) values.push_back(read(key));
    return values;
  };
  const std::vector<std::string> before = read_all(InBackend);

  const AsPackageUser package_user;
  peer_.storager = false;
  Admit(peer_);
  // The second admission of the same member must add nothing: the lists expected below name the
  // peer once.
  Admit(peer_);
  const std::string both = self_ + " " + kPeer;
  // The values follow the order of `keys`. The peer is appended to most lists but comes first in
  // "mailer", and "storager" keeps this node alone because peer_.storager is false. The weight 3
  // and the second address come from SetUp.
  EXPECT_THAT(read_all(InBackend), ElementsAre(both, both, kPeer + " " + self_, self_, both,
                                               self_ + ":1 " + kPeer + ":3", "10.0.0.9 192.168.0.9",
                                               peer_.mac, "10.0.0.9"));

  ZARVMailNodeCluster cluster;
  // Admit does not write these keys, so they are planted by hand to give the removal something of
  // the peer's to delete.
  const std::string leftovers[] = {"task_queue/" + kPeer + "/task", "version_dovecot-" + kPeer,
                                   "service_status/tarnwell_service_dovecot/" + kPeer,
                                   "resource_info-" + kPeer};
  for (const std::string& key : leftovers) ASSERT_TRUE(cluster.setKey(key, "0", 0));
  ASSERT_TRUE(cluster.setRoleServSync(kRoleStorager, kPeer, /*done=*/false));
  // Shows that the pending mark is really there, seen through a service of the storager role;
  // otherwise its absence after the removal would prove nothing.
  EXPECT_TRUE(cluster.isServiceSync(kDovecotService, kPeer, ""));

  ASSERT_TRUE(cluster.addRemoveNodeConfig(peer_, /*add=*/false));
  EXPECT_EQ(read_all(InBackend), before);
  // The backend is compared at once, but the store follows it with a delay and has to be polled.
  EXPECT_TRUE(Eventually([&] { return read_all(InStore) == before; }));
  for (const std::string& key : leftovers) EXPECT_FALSE(cluster.exist(key)) << key;
  std::vector<std::string> marks;
  cluster.ls(kSyncMarkDir, marks);
  // The bar ends the id in a mark's name. Without it, a mark of "tarnwell_id-01" would be taken
  // for one of "tarnwell_id-0".
  EXPECT_THAT(marks, Not(Contains(HasSubstr(kPeer + "|"))));
}

// Removes a member while the only replica is frozen, and counts in the log how often the removal
// waited for that replica.
TEST(Leaving, WaitsOnceForAReplicaThatIsAway) {
  const Cluster cluster(2);
  cluster[0].Run([] {
    MemberConfig peer = FullMember(kPeer, "10.0.0.9");
    peer.storager = false;
    ASSERT_EQ(mailConfSet(peer.id, peer.ips.front()), 0);
    ZARVMailNodeCluster node;
    ASSERT_TRUE(node.addRemoveNodeConfig(peer, /*add=*/true));
    for (const std::string& key :
         {"task_queue/" + kPeer + "/task", "version_dovecot-" + kPeer, "resource_info-" + kPeer}) {
      ASSERT_TRUE(node.setKey(key, "0", 0));
    }
  });
  const long replica = cluster[1].Run([] {
    const std::string info = RedisCli({"info", "server"});
    // "process_id:" is 11 characters long, so the number starts 11 past the match; stol stops at
    // the end of the line.
    return std::stol(info.substr(info.find("process_id:") + 11));
  });
  // SIGSTOP freezes the process without closing its connections. The master therefore still counts
  // the replica as connected, but gets no acknowledgement from it: the "0 of 1" looked for below.
  cluster[1].Run([&] { ASSERT_EQ(kill(static_cast<pid_t>(replica), SIGSTOP), 0); });

  cluster[0].Run([] {
    MemberConfig peer = FullMember(kPeer, "10.0.0.9");
    peer.storager = false;
    // Cleared after the join and right before the removal, so that waits logged while the peer was
    // being added are not counted.
    ClearLog();
    ZARVMailNodeCluster node;
    ASSERT_TRUE(node.addRemoveNodeConfig(peer, /*add=*/false));
    // The node's own keys are one removal; the lists that named it are settings of their own.
    std::vector<std::string> waits;
    for (const LogLine& line : ReadLog()) {
      if (line.text.starts_with("Only 0 of 1 connected replicas") &&
          line.text.find(kPeer) != std::string::npos) {
        waits.push_back(line.text);
      }
    }
    // ElementsAre with one matcher demands exactly one such line, and that line must name both
    // keys. A removal that went key by key would log a wait for each and fail here.
    EXPECT_THAT(waits, ElementsAre(AllOf(HasSubstr("node_ip_list-" + kPeer),
                                         HasSubstr("task_queue/" + kPeer))));
    for (const std::string& key : {"task_queue/" + kPeer + "/task", "version_dovecot-" + kPeer,
                                   "resource_info-" + kPeer, "node_ip_list-" + kPeer, kPeer}) {
      EXPECT_FALSE(node.exist(key)) << key;
    }
    EXPECT_EQ(InStore("node_ip_list-" + kPeer), "(unset)");
  });
  cluster[1].Run([&] { ASSERT_EQ(kill(static_cast<pid_t>(replica), SIGCONT), 0); });
}

// Without the master the others could write nothing, not even the removal; once a fail-over has
// moved the role, the dead node goes like any other.
TEST(Leaving, TheBackendsMasterStaysUntilAFailOverHasMovedIt) {
  const Cluster cluster(2);
  // Asks member `on` whether `leaving` may go, and returns 0 for yes or the error code. It runs
  // the check alone; the removal itself comes at the end of the test.
  const auto remove_error = [&](size_t on, size_t leaving) {
    return cluster[on].Run([&] {
      ZARVMailNodeCluster node;
      return node.memberDelCheck(cluster.id(leaving)) ? 0 : node.getErrorCode();
    });
  };
  EXPECT_EQ(remove_error(1, 0), kClusterErrBackendMaster);
  EXPECT_TRUE(cluster[1].Run([] { return Logged("holds the backend's master role"); }));
  EXPECT_EQ(remove_error(0, 1), 0);

  cluster[0].KillAll();
  // Death alone does not change the answer: until FailOver has run, the dead node still counts as
  // the holder of the master role.
  EXPECT_EQ(remove_error(1, 0), kClusterErrBackendMaster);
  cluster.FailOver(0);
  EXPECT_EQ(remove_error(1, 0), 0);
  cluster[1].Run([&] {
    ZARVMailNodeCluster node;
    ASSERT_TRUE(node.addRemoveNodeConfig(FullMember(cluster.id(0), cluster[0].ip()), false));
    EXPECT_EQ(InBackend("cluster_peers"), cluster.id(1));
    EXPECT_EQ(mailConfSet("smtp_port", "2525"), 0);
  });
}

// The cases share one cluster, so marks are cleared between them: one left over would turn a later
// answer into kClusterErrChanging.
TEST_F(Membership, ChecksRefuseWhatWouldHarmTheCluster) {
  Admit(peer_);
  // "taken" uses the peer's second address, so the conflict has to be found among all of a
  // member's addresses, not just the one its id is mapped to.
  const IdIpMap candidates = {{"free", "10.0.0.10"}, {"taken", "192.168.0.9"}};
  // A new object for each call keeps the error code of one check from showing up in the next.
  const auto add_error = [&](const std::string& id) {
    ZARVMailNodeCluster cluster;
    return cluster.memberAddCheck(candidates, id, "", "") ? 0 : cluster.getErrorCode();
  };
  const auto remove_error = [&](const std::string& id) {
    ZARVMailNodeCluster cluster;
    return cluster.memberDelCheck(id) ? 0 : cluster.getErrorCode();
  };
  ZARVMailNodeCluster cluster;
  // A mark that nobody clears holds up a change for as long as the mark of a setting lives.
  ASSERT_TRUE(cluster.setRoleServSync(kRoleMailer, kOther, /*done=*/false));
  // Both checks wait for the same mark, so they run side by side and the test sits through that
  // wait once instead of twice.
  Job<int> adding([&] { return add_error("free"); });
  Job<int> removing([&] { return remove_error(kPeer); });
  EXPECT_EQ(adding.Wait(), kClusterErrChanging);
  EXPECT_EQ(removing.Wait(), kClusterErrChanging);
  ClearMarks();

  // Those of the node that leaves only its removal clears.
  ASSERT_TRUE(cluster.setRoleServSync(kRoleMailer, kPeer, /*done=*/false));
  // The earlier checks may have logged their waits. The log is emptied so that the search below
  // sees this check alone.
  ClearLog();
  EXPECT_EQ(remove_error(kPeer), 0);
  EXPECT_FALSE(Logged("Waiting up to"));
  ClearMarks();
  EXPECT_EQ(add_error("free"), 0);
  EXPECT_EQ(add_error("taken"), kClusterErrIPConflict);
  EXPECT_EQ(add_error("unknown"), kClusterErrNone);
  EXPECT_TRUE(cluster.memberDelCheck(kPeer));
  EXPECT_FALSE(cluster.memberDelCheck(self_));
  EXPECT_FALSE(cluster.memberDelCheck(kOther));

  // With the peer as the only storager, its removal would leave the role with nobody. The
  // assignment sets marks of its own, which have to go first, or the check would be refused for
  // those instead.
  ASSERT_TRUE(cluster.assignRole(kRoleStorager, {kPeer}));
  ClearMarks();
  EXPECT_FALSE(cluster.memberDelCheck(kPeer));
  EXPECT_TRUE(Logged("it would cause role storager less than 1"));
  Role role;
  cluster.nodeRoleGet(role);
  // The second field is false because the storager role was just given to the peer alone.
  EXPECT_THAT(role, FieldsAre(true, false, true, true));

  // Stopping the backend comes last, since the checks above need it. A join must then fail and
  // leave the list of peers as it was.
  StopBackend();
  EXPECT_FALSE(cluster.addRemoveNodeConfig(FullMember(kOther, "10.0.0.10"), /*add=*/true));
  EXPECT_TRUE(Logged("Failed to assign role balancer but not revert"));
  EXPECT_EQ(InStore("cluster_peers"), self_ + " " + kPeer);
  EXPECT_FALSE(cluster.memberDel(kPeer));
}

// Two joins at once, through two members: each draws its ids in a process of its own, and the
// same id may come up all the same.
TEST_F(Membership, TwoJoinsAtOnceGetIdsOfTheirOwnOrTheSecondIsRefused) {
  const auto draw = [] {
    std::vector<std::string> ips;
    for (int node = 10; node < 30; ++node) ips.push_back("10.0.1." + std::to_string(node));
    IdIpMap drawn;
    ZARVMailNodeCluster().newIdIpMapGen(ips, drawn, /*keepExisting=*/false);
    std::string ids;
    for (const auto& [id, ip] : drawn) ids += id + " ";
    return ids;
  };
  Job<std::string> one(draw);
  Job<std::string> other(draw);
  EXPECT_NE(one.Wait(), other.Wait());

  constexpr char kDrawn[] = "tarnwell_id-5";
  const auto add_error = [&](const std::string& id, const std::string& ip) {
    ZARVMailNodeCluster cluster;
    return cluster.memberAddCheck({{id, ip}}, id, "", "") ? 0 : cluster.getErrorCode();
  };
  // Both joins claim the same id for different addresses at the same time. Either may win, hence
  // the unordered match, but exactly one gets 0.
  Job<int> first([&] { return add_error(kDrawn, "10.0.0.10"); });
  Job<int> second([&] { return add_error(kDrawn, "10.0.0.11"); });
  EXPECT_THAT((std::array{first.Wait(), second.Wait()}),
              UnorderedElementsAre(0, kClusterErrIdTaken));
  EXPECT_TRUE(Logged("The id [tarnwell_id-5] is taken by another node or join"));
  // Nor is a member's id ever given to a newcomer.
  EXPECT_EQ(add_error(self_, "10.0.0.12"), kClusterErrIdTaken);

  // A join that fails gives its id up.
  ZARVMailNodeCluster().memberAddRestore({{self_, OwnIp()}, {kDrawn, "10.0.0.10"}}, kDrawn, {},
                                         /*removeConfig=*/false, FullMember(kDrawn, "10.0.0.10"));
  // The address differs from the one in the failed join, so this passes only if the claim on the
  // id was really released.
  EXPECT_EQ(add_error(kDrawn, "10.0.0.11"), 0);

  // One that is published holds it as a member, and needs it kept no longer.
  Admit(FullMember(kDrawn, "10.0.0.11"));
  ZARVMailNodeCluster cluster;
  EXPECT_FALSE(cluster.exist("orvexa_server_lock"));
  // The lock key is gone by now, so this refusal rests on the membership itself.
  EXPECT_EQ(add_error(kDrawn, "10.0.0.13"), kClusterErrIdTaken);
}

// With the dispatcher stopped, the mark of the changed setting stays. The check blocks on it and
// therefore runs as a job, while the test restarts the dispatcher.
TEST_F(Membership, ACheckWaitsForTheMarksOfTheChangeBefore) {
  ControlDispatcher("stop");
  ASSERT_EQ(mailConfSet("smtp_port", "2525"), 0);
  ASSERT_TRUE(ZARVMailNodeCluster().isClusterSyncing());
  Job<bool> adding([] {
    return ZARVMailNodeCluster().memberAddCheck({{"free", "10.0.0.10"}}, "free", "", "");
  });
  // Waiting for this line proves that the check met the mark before the dispatcher came back;
  // without it the check might start late and pass without having waited.
  ASSERT_TRUE(Eventually([] { return Logged("Waiting up to 31 s for the sync marks"); }));
  ControlDispatcher("start");
  EXPECT_TRUE(adding.Wait());
}

TEST_F(Membership, OutOfDateListOrLeavingItselfChangesNothing) {
  const AsPackageUser package_user;
  Admit(peer_);
  const std::string keys[] = {"cluster_peers", "consul_peers", "balancer", "mailer_weight_list",
                              "node_ip_list-" + kPeer};
  const auto read_all = [&] {
    std::vector<std::string> values;
    for (const std::string& key : keys) values.push_back(InBackend(key));
    return values;
  };
  ZARVMailNodeCluster cluster;

  // What a fail-over to a replica that was behind leaves: a list with the dead master alone.
  ASSERT_EQ(mailConfSet("cluster_peers", kPeer), 0);
  // Taken after the list was overwritten, so that "unchanged" includes the out-of-date list: a
  // refused change must not repair it either.
  std::vector<std::string> before = read_all();
  EXPECT_FALSE(cluster.addRemoveNodeConfig(peer_, /*add=*/false));
  EXPECT_TRUE(Logged("is not in cluster_peers"));
  // The newcomer is not at fault here. The join is refused because the node that carries it out is
  // missing from the list itself.
  EXPECT_FALSE(cluster.addRemoveNodeConfig(FullMember(kOther, "10.0.0.10"), /*add=*/true));
  EXPECT_EQ(read_all(), before);

  // Puts this node back in the list, so that the next refusal is about leaving itself and not
  // about the out-of-date list.
  ASSERT_EQ(mailConfSet("cluster_peers", self_ + " " + kPeer), 0);
  before = read_all();
  EXPECT_FALSE(cluster.addRemoveNodeConfig(FullMember(self_, OwnIp()), /*add=*/false));
  EXPECT_TRUE(Logged("cannot take itself out of the cluster"));
  EXPECT_EQ(read_all(), before);
}

TEST_F(Membership, FailedJoinIsTakenBack) {
  const IdIpMap nodes = {{self_, OwnIp()}, {kPeer, "10.0.0.9"}};
  ZARVMailNodeCluster cluster;
  ASSERT_TRUE(cluster.memberAddPrepare(nodes, kPeer, {}, {{self_, {OwnIp()}}, {kPeer, peer_.ips}}));
  // Preparing writes the mapping to this node's store only; the backend, and with it the other
  // members, learn nothing yet. The firewall already admits the peer's second address.
  EXPECT_EQ(InStore(kPeer), "10.0.0.9");
  EXPECT_EQ(InBackend(kPeer), kUnset);
  EXPECT_THAT(MustShell("nft list ruleset"), HasSubstr("192.168.0.9"));
  ASSERT_TRUE(cluster.addRemoveNodeConfig(peer_, /*add=*/true));

  // removeConfig is true because the member was already published by addRemoveNodeConfig; a join
  // that failed earlier has no lists to take back.
  cluster.memberAddRestore(nodes, kPeer, {}, /*removeConfig=*/true, peer_);
  EXPECT_EQ(InStore(kPeer), kUnset);
  EXPECT_EQ(InBackend("cluster_peers"), self_);
  EXPECT_THAT(MustShell("nft list ruleset"), AllOf(HasSubstr(OwnIp()), Not(HasSubstr(".0.9"))));
}

TEST_F(Membership, FirstLivingBalancerIsElected) {
  ControlDispatcher("stop");
  mailConfSet(kPeer, "10.0.0.9");
  mailConfSet(kOther, "10.0.0.10");
  // Stages one election: `balancers` is the configured list, `alive` the ids reported with state
  // 0, and `stored` the result expected of the call. Returns the id that was elected.
  const auto elect = [&](const std::string& balancers, const std::vector<std::string>& alive,
                         bool stored = true) {
    // The entry "nobody" is always there, so that each id can be added with a leading comma. For
    // kPeer the file reads {"nobody":1,"tarnwell_id-0":0}.
    std::string states = "{\"nobody\":1";
    for (const std::string& id : alive) states += ",\"" + id + "\":0";
    WriteFile(kServiceStatusDir + std::string(kBalancerService), states + "}");
    mailConfSet("balancer", balancers, /*sync=*/false);
    EXPECT_EQ(ZARVMailNodeCluster().calMasterBalancer(true), stored);
    return InStore("balancer_master_node");
  };
  // The order of the configured list decides, not the order of the ids or of the states: kOther
  // wins although kPeer sorts before it.
  EXPECT_EQ(elect(kOther + " " + kPeer, {kPeer, kOther}), kOther);
  // With no living balancer the node falls back on itself, even though it is not in the list.
  EXPECT_EQ(elect(kOther + " " + kPeer, {}), self_);
  // kOther is listed first but not alive, so the choice passes to the next in the list.
  EXPECT_EQ(elect(kOther + " " + kPeer + " " + self_, {kPeer, self_}), kPeer);
  std::string master;
  EXPECT_TRUE(ZARVMailNodeCluster().getMasterBalancer(master));
  EXPECT_EQ(master, "10.0.0.9");

  // Without the backend the choice is this node's alone, and the call says so.
  StopBackend();
  // On its own the node chooses itself, although kPeer is alive and listed before it. In the last
  // case it is not among the living, and kPeer is chosen.
  EXPECT_EQ(elect(kPeer + " " + self_, {kPeer, self_}, false), self_);
  EXPECT_TRUE(Logged("master balancer on this node alone"));
  EXPECT_EQ(elect(kOther + " " + kPeer, {kPeer}, false), kPeer);
}

TEST_F(Membership, BalancerAddressMustBeFreeUnlessItIsUnchanged) {
  Admit(peer_);
  ZARVMailNodeCluster cluster;
  for (const char* taken : {"10.0.0.1", "192.168.0.9"}) {
    EXPECT_FALSE(cluster.setBalancerInfo({true, taken, "255.255.255.0"}));
    EXPECT_EQ(cluster.getErrorCode(), kClusterErrIPConflict);
  }
  // The strings are placeholders: with no balancer configured the call succeeds and sets the first
  // field to false, but leaves the address and mask as they were.
  BalancerInfo info = {true, "untouched", "untouched"};
  EXPECT_TRUE(cluster.getBalancerInfo(info));
  EXPECT_THAT(info, FieldsAre(false, "untouched", "untouched"));

  EXPECT_TRUE(cluster.setBalancerInfo({true, "10.0.0.200", "255.255.255.0"}));
  // Puts the balancer's address in use on this node. Setting it again with another mask must pass
  // all the same, so an address that is already the balancer's own is no conflict.
  MustShell("ip address add 10.0.0.200/24 dev eth0 label eth0:ORX");
  EXPECT_TRUE(cluster.setBalancerInfo({true, "10.0.0.200", "255.255.0.0"}));
  EXPECT_TRUE(cluster.getBalancerInfo(info));
  EXPECT_THAT(info, FieldsAre(true, "10.0.0.200", "255.255.0.0"));
}

// The check gives 0 when all members match, 1 when a version differs or is missing, and -1 when
// the backend cannot be asked.
TEST_F(Membership, VersionsOfAllMembersAreCompared) {
  using Version = OrvexaServerVersion;
  EXPECT_EQ(Version::CheckOrvexaServerVersion(), 0);
  // A node without peers has nothing to compare with and does not publish its version; the first
  // check after the peer was admitted does.
  EXPECT_EQ(InBackend("version_cluster-" + self_), kUnset);

  Admit(peer_);
  EXPECT_EQ(Version::CheckOrvexaServerVersion(), 1);
  EXPECT_TRUE(Logged("no key 'version_cluster-" + kPeer + "'"));
  EXPECT_EQ(InBackend("version_cluster-" + self_), "4");

  ZARVMailNodeCluster cluster;
  // Gives the peer this node's own version in every row, so that the single key changed afterwards
  // is the only difference.
  for (const auto& row : Version::gVersionList)
    cluster.setKey(row.keyPrefix + kPeer, row.version, 0);
  EXPECT_EQ(Version::CheckOrvexaServerVersion(), 0);
  cluster.setKey("version_dovecot-" + kPeer, "2.4", 0);
  EXPECT_EQ(Version::CheckOrvexaServerVersion(), 1);
  EXPECT_TRUE(Logged("dovecot: version 2.4 != version 2.3.13"));

  StopBackend();
  EXPECT_EQ(Version::CheckOrvexaServerVersion(), -1);
  // A stopped backend still leaves a configured cluster. Without the configuration file the node
  // counts as not initialised, which is logged differently though the result is -1 again.
  Remove(kRedisConf);
  EXPECT_EQ(Version::ClearOrvexaServerVersion(kPeer), -1);
  EXPECT_TRUE(Logged("Cluster isn't init"));
}

}  // namespace
