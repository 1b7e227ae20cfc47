// Interfaces, addresses and the firewall.

#include <zarvtarnwell/cluster/KvfileBuffer.h>
#include <zarvtarnwell/platform/os/firewall.h>

#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "cluster/store_support.h"
#include "support/system.h"

namespace {

using namespace sandbox;
using namespace testing;
using namespace zarvtarnwell;
using namespace ZARV::ORVEXA_SERVER;

std::map<std::string, std::string> Interfaces() {
  std::map<std::string, std::string> interfaces;
  EXPECT_TRUE(ZARVMailNodeCluster::getNodeIPIFMap(interfaces));
  return interfaces;
}

// Whether `from` can connect to a port of the test's own node. A dropped connection ends only by a
// time-out. Where it should get through, the time-out is long, so that a slow machine cannot make a
// correct firewall look shut; where it should not, two seconds are far more than a handshake on the
// nodes' own bridge takes, so an open port still shows.
bool Reaches(const Node& from, int port, bool should = false) {
  const std::string connect = ": <>/dev/tcp/" + OwnIp() + "/" + std::to_string(port);
  const std::string patience = should ? "20" : "2";
  return from.Run([&] {
    return RunProgram({"timeout", patience, "bash", "-c", connect}).status == 0;
  });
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

// A line of the table of the cluster's ports, which the firewall reads.
struct ClusterPort {
  int number;
  std::string daemon;  // its script, below scripts/
  std::string users;   // who on a node may connect: "all", "package" (and root) or "root"
};

std::vector<ClusterPort> ClusterPorts() {
  std::vector<ClusterPort> ports;
  std::istringstream table(ReadFile(std::string(kTargetDir) + "/scripts/cluster_ports"));
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string port, daemon, who;
    if (!(fields >> port >> daemon >> who) || port.starts_with('#')) continue;
    ports.push_back({std::stoi(port), daemon, who});
  }
  return ports;
}

// The scripts take their ports from the table, the library from its constants: renumbering one
// without the other would leave the nodes talking to nothing, or to a port the firewall leaves
// open.
TEST(ClusterPorts, TableAndLibraryGiveEachDaemonTheSamePort) {
  std::map<std::string, int> table;
  for (const ClusterPort& port : ClusterPorts()) table[port.daemon] = port.number;
  EXPECT_THAT(table, UnorderedElementsAre(Pair("cluster/backend.sh", kBackendPort),
                                          Pair("cluster/file_buffer.sh", FileBuffer::kPort),
                                          Pair("daemon/memcached.sh", kUsageCounterPort),
                                          Pair("daemon/dovecot.sh", kMailSyncPort)));
}

// The TCP and UDP ports that listen at more than loopback.
std::set<int> PortsOpenBeyondLoopback() {
  std::set<int> ports;
  std::istringstream sockets(MustRun({"ss", "-Hlntu"}));
  for (std::string line; std::getline(sockets, line);) {
    std::istringstream fields(line);
    std::string protocol, state, received, sent, local;
    fields >> protocol >> state >> received >> sent >> local;
    const size_t colon = local.rfind(':');
    const std::string address = local.substr(0, colon);
    if (!address.starts_with("127.") && address != "[::1]") {
      ports.insert(std::stoi(local.substr(colon + 1)));
    }
  }
  return ports;
}

// With the backend and the file buffer, these are the daemons that other nodes talk to.
void StartTheMailDaemons() {
  for (const char* daemon : {"memcached.sh", "dovecot.sh"}) {
    MustRun({kDaemonScriptDir + std::string(daemon), "start"});
  }
}

// In each state that the library's calls lead to, no port of the table answers a stranger. A member
// gets through while it is listed; the node itself tells whether the port listens.
TEST(Firewall, NoStateLaysAClusterPortOpen) {
  MakeOneNodeCluster();
  StartTheMailDaemons();
  const Node member, stranger;
  ZARVMailNodeCluster cluster;
  const std::vector<ClusterPort> ports = ClusterPorts();
  std::set<int> all;
  for (const ClusterPort& port : ports) all.insert(port.number);
  const std::set<int> mail_daemons = {11211, 24245};
  // What a daemon opens to the other nodes is in the table, and so behind the firewall.
  EXPECT_EQ(PortsOpenBeyondLoopback(), all);

  const auto expect = [&](const std::string& state, bool admitted, const std::set<int>& listening) {
    for (const ClusterPort& port : ports) {
      const bool listens = listening.contains(port.number);
      const std::string connect = ": <>/dev/tcp/" + OwnIp() + "/" + std::to_string(port.number);
      EXPECT_EQ(RunProgram({"bash", "-c", connect}).status == 0, listens)
          << state << ", port " << port.number;
      EXPECT_EQ(Reaches(member, port.number, admitted && listens), admitted && listens)
          << state << ", member, port " << port.number;
      EXPECT_FALSE(Reaches(stranger, port.number)) << state << ", stranger, port " << port.number;
    }
  };

  ASSERT_TRUE(cluster.refreshFirewall({OwnIp(), member.ip(), "fd00::2"}));
  ASSERT_TRUE(cluster.refreshFirewall({}));
  expect("running", true, all);

  // A list that is refused adds no rule, and withdraws the one in place.
  EXPECT_FALSE(cluster.refreshFirewall({member.ip(), "10.0.0.0/8"}));
  expect("after a refused address", false, all);
  EXPECT_FALSE(cluster.refreshFirewall({member.ip() + "\naccept"}));
  expect("after a refused line", false, all);
  EXPECT_TRUE(cluster.isClusterHealth(false));

  ASSERT_TRUE(cluster.refreshFirewall({member.ip()}));
  ASSERT_TRUE(cluster.stop());
  expect("stopped", true, mail_daemons);
  EXPECT_FALSE(cluster.refreshFirewall({"x"}));
  expect("stopped, after a failed refresh", false, mail_daemons);

  {
    // A daemon that does not end keeps its port closed.
    const FakeProgram stubborn(kDaemonScriptDir + std::string("memcached.sh"),
                               "[[ $1 != stop ]] || exit 1");
    ASSERT_TRUE(cluster.refreshFirewall({member.ip()}));
    EXPECT_TRUE(cluster.clusterCleanup());
    expect("after a clean-up that left a daemon", false, {11211});
  }
  ASSERT_TRUE(cluster.clusterCleanup());
  EXPECT_THAT(MustShell("nft list tables"), Not(HasSubstr("orvexa_cluster")));

  // Nor does one that starts when there are no rules.
  StartTheMailDaemons();
  expect("mail daemons started after the clean-up", false, mail_daemons);
}

// Each member's users try every member's ports, their own node's among them, by address and by
// loopback.
TEST(Firewall, OrdinaryUsersOfAMemberReachOnlyThePortsMeantForThem) {
  const Cluster cluster(2);
  for (size_t member = 0; member < cluster.size(); ++member) {
    cluster[member].Run(StartTheMailDaemons);
  }
  const auto connects = [&](size_t member, const std::string& user, const std::string& host,
                            int port) {
    const std::string connect = ": <>/dev/tcp/" + host + "/" + std::to_string(port);
    return cluster[member].Run([&] {
      return RunProgram({"runuser", "-u", user, "--", "bash", "-c", connect}).status == 0;
    });
  };
  for (const ClusterPort& port : ClusterPorts()) {
    for (const std::string user : {"root", "Orvexa-Server", "alice"}) {
      const bool reaches =
          user == "root" || port.users == "all" || (port.users == "package" && user != "alice");
      for (size_t from = 0; from < cluster.size(); ++from) {
        for (const std::string& host :
             {std::string("127.0.0.1"), cluster[0].ip(), cluster[1].ip()}) {
          EXPECT_EQ(connects(from, user, host, port.number), reaches)
              << user << " of member " << from << " to " << host << ':' << port.number;
        }
      }
    }
  }
}

// Listens on `port` as an ordinary account, in a daemon's place, until kImpostorEnd appears, and
// returns a line for every connection that it got and every byte that came on them. It listens with
// a backlog of 0, so that the kernel answers the clients of a burst with SYN cookies, and accepts a
// second after a connection is ready, so that the queued connections' packets are sent before a
// socket of its own owns them: neither has an owner to see. It waits for the port while the
// daemon's processes let go.
constexpr char kImpostorEnd[] = "/tmp/impostor-end";
constexpr char kFirewallLock[] = "/run/orvexa_daemons/firewall.lock";

std::string Impostor(int port) {
  const uid_t alice = UidOf("alice");
  if (setgroups(0, nullptr) != 0 || setresgid(100, 100, 100) != 0 ||
      setresuid(alice, alice, alice) != 0) {
    throw std::system_error(errno, std::generic_category(), "cannot become alice");
  }
  const Descriptor listener(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0), "socket");
  const int on = 1;
  setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  const auto binds = [&] {
    return bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  };
  if (!Eventually(binds)) throw std::system_error(errno, std::generic_category(), "bind");
  Must(listen(listener.get(), 0), "listen");

  std::vector<Descriptor> connections;
  std::string heard;
  const auto take_all = [&] {
    for (int connection; (connection = accept4(listener.get(), nullptr, nullptr,
                                               SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) {
      connections.emplace_back(connection, "accept");
      heard += "a connection\n";
    }
    for (const Descriptor& connection : connections) {
      char bytes[4096];
      for (ssize_t size; (size = read(connection.get(), bytes, sizeof bytes)) > 0;) {
        heard += "bytes: " + std::string(bytes, size) + "\n";
      }
    }
  };
  while (!Exists(kImpostorEnd)) {
    pollfd ready = {.fd = listener.get(), .events = POLLIN, .revents = 0};
    if (poll(&ready, 1, 10) <= 0) continue;
    std::this_thread::sleep_for(std::chrono::seconds(1));  // the impostor's own lateness
    take_all();
  }
  take_all();
  return heard;
}

// Tells whether a node's `user` connects to a port of `host`, sending a line as the node's clients
// would send their passwords. Where the firewall drops a stranger's answers, the client either
// hears nothing or is refused at its next try; the time-out only bounds that.
Job<bool> Connects(const Node& node, const std::string& user, const std::string& host, int port) {
  const std::string connect = "exec 3<>/dev/tcp/" + host + "/" + std::to_string(port) +
                              " && echo 'AUTH the password of " + user + "' >&3";
  return node.Start([=] {
    return RunProgram({"runuser", "-u", user, "--", "timeout", "3", "bash", "-c", connect})
               .status == 0;
  });
}

// Connects from a source port to a host's port, sends a line and waits for a byte or the end.
constexpr char kAsk[] = R"(
import socket, sys
host, port, source_port, patience = sys.argv[1], *map(int, sys.argv[2:])
client = socket.socket()
client.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
client.bind(('', source_port))
client.settimeout(patience)
client.connect((host, port))
client.sendall(b'version\r\n')
client.recv(1)
)";

// Tells whether the daemon on a port of `host` serves a client of `node`: it answers a line, as
// Redis and memcached do, or ends the connection, as Dovecot's does, within `patience` seconds. The
// client connects from `source_port`, by which the server's end of the connection is known.
Job<bool> Serves(const Node& node, const std::string& host, int port, int source_port,
                 int patience = 20) {
  return node.Start([=] {
    return RunProgram({"python3", "-c", kAsk, host, std::to_string(port),
                       std::to_string(source_port), std::to_string(patience)})
               .status == 0;
  });
}

// The process group in which a daemon of the table runs, by its pid file.
std::string DaemonGroup(const ClusterPort& port) {
  const std::string name = port.daemon.substr(port.daemon.find('/') + 1);
  const std::string pid_file = "/run/orvexa_daemons/" + name.substr(0, name.size() - 3) + ".pid";
  const std::string record = ReadFile(pid_file);
  return "-" + record.substr(0, record.find(' '));
}

// While a daemon of the table is down, an account that listens on its port meets nobody: not the
// node's own clients, which bring the backend's password, nor a member, which brings the mail
// resync secret or takes a pushed file's content, nor the cluster's daemons, which keep trying.
// That holds whether its daemon was killed, was stopped, or is being restarted, and whether or not
// the node is a member. The daemon itself serves again afterwards, also while it is too busy to
// accept.
TEST(Firewall, NobodyElseAnswersOnAClusterPortWhileItsDaemonIsDown) {
  const Cluster cluster(2);
  const Node& node = cluster[0];
  const Node& member = cluster[1];
  node.Run(StartTheMailDaemons);

  // Listens in the daemon's place while a burst of the node's clients and a member's try the port.
  const auto expect_nobody_met = [&](const ClusterPort& port, const std::string& state) {
    Job impostor = node.Start([&] { return Impostor(port.number); });
    const std::string alice = "uid:" + std::to_string(UidOf("alice"));
    ASSERT_TRUE(Eventually([&] {
      return node.Run([&] {
        return MustRun({"ss", "-Hltne", "sport = :" + std::to_string(port.number)}).find(alice) !=
               std::string::npos;
      });
    })) << state
        << '\n'
        << node.Run([] {
             return MustRun({"ss", "-Hltnpe"});
           });
    const struct {
      const Node& from;
      std::string user, host;
    } clients[] = {{node, "root", "127.0.0.1"},
                   {node, "Orvexa-Server", "127.0.0.1"},
                   {node, "root", node.ip()},
                   {member, "root", node.ip()},
                   {member, "root", node.ip()}};
    std::vector<Job<bool>> tries;
    for (const auto& [from, user, host] : clients) {
      tries.push_back(Connects(from, user, host, port.number));
    }
    for (size_t i = 0; i < tries.size(); ++i) {
      EXPECT_FALSE(tries[i].Wait()) << state << ", " << clients[i].user << " to " << clients[i].host
                                    << (&clients[i].from == &member ? " from the member" : "");
    }
    node.Run([] { WriteFile(kImpostorEnd, ""); });
    EXPECT_EQ(impostor.Wait(), "") << state;
    node.Run([] { Remove(kImpostorEnd); });
  };

  // A daemon that is too busy to accept still completes its handshakes, and answers once it can.
  int source_port = 40000;
  const auto expect_served = [&](const ClusterPort& port, const std::string& state) {
    EXPECT_TRUE(Serves(node, "127.0.0.1", port.number, ++source_port).Wait()) << state;
    EXPECT_TRUE(Serves(member, node.ip(), port.number, ++source_port).Wait())
        << state << ", from the member";
    const std::string group = node.Run([&] { return DaemonGroup(port); });
    node.Run([&] { MustRun({"kill", "-STOP", "--", group}); });
    const int local_port = ++source_port, remote_port = ++source_port;
    Job<bool> local = Serves(node, "127.0.0.1", port.number, local_port, 120);
    Job<bool> remote = Serves(member, node.ip(), port.number, remote_port, 120);
    const auto established = [&](int client) {
      return !MustRun({"ss", "-Htn", "state", "established",
                       "( sport = :" + std::to_string(port.number) +
                           " and dport = :" + std::to_string(client) + " )"})
                  .empty();
    };
    // A client whose first try went unanswered tries again after 1, 3, 7, 15, 31 and 63 seconds.
    EXPECT_TRUE(Eventually(
        [&] {
          return node.Run([&] { return established(local_port) && established(remote_port); });
        },
        std::chrono::seconds(100)))
        << state;
    node.Run([&] { MustRun({"kill", "-CONT", "--", group}); });
    EXPECT_TRUE(local.Wait()) << state << ", while busy";
    EXPECT_TRUE(remote.Wait()) << state << ", while busy, from the member";
  };

  for (const ClusterPort& port : ClusterPorts()) {
    const std::string script = std::string(kTargetDir) + "/scripts/" + port.daemon;
    const auto state = [&](const char* what) { return port.daemon + ' ' + what; };
    const auto restart = [&] { node.Run([&] { MustRun({script, "start"}); }); };

    expect_served(port, state("running"));
    node.Run([&] {
      MustRun({"kill", "-KILL", "--", DaemonGroup(port).substr(1)});
      EXPECT_TRUE(Eventually([&] { return RunProgram({script, "status"}).status == 3; }));
    });
    expect_nobody_met(port, state("killed"));
    restart();

    node.Run([&] { MustRun({script, "stop"}); });
    expect_nobody_met(port, state("stopped"));
    restart();

    // The moment of a restart after its daemon has ended and before the new one listens: the
    // script waits for the firewall's lock, which it asks for right before it starts the daemon.
    Job holder = node.Start([] {
      const Descriptor lock(open(kFirewallLock, O_RDWR | O_CREAT | O_CLOEXEC, 0600), "lock");
      Must(flock(lock.get(), LOCK_EX), "flock");
      EXPECT_TRUE(Eventually([] { return Exists("/tmp/go"); }, std::chrono::minutes(5)));
    });
    ASSERT_TRUE(Eventually([&] {
      return node.Run(
          [] { return Shell(std::string("flock -n ") + kFirewallLock + " true").status; });
    }));
    Job restarting = node.Start([&] {
      const Outcome outcome = RunProgram({script, "restart"});
      return outcome.status == 0 ? "" : outcome.err;
    });
    ASSERT_TRUE(Eventually([&] {
      return node.Run([&] {
        return RunProgram({script, "status"}).status == 3 && ProcessesWithOpen(kFirewallLock) > 1;
      });
    }));
    expect_nobody_met(port, state("restarting"));
    node.Run([] { WriteFile("/tmp/go", ""); });
    holder.Wait();
    EXPECT_EQ(restarting.Wait(), "") << state("restarting");
    node.Run([] { Remove("/tmp/go"); });
    expect_served(port, state("restarted"));
  }

  // A node that has left the cluster has no rules of who may connect, and still these.
  node.Run([] {
    ZARVMailNodeCluster cluster;
    ASSERT_TRUE(cluster.stop());
    ASSERT_TRUE(cluster.clusterCleanup());
  });
  for (const ClusterPort& port : ClusterPorts()) {
    expect_nobody_met(port, std::to_string(port.number) + " after leaving");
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
  EXPECT_TRUE(Eventually([&] { return Reaches(stranger, 993, true); }));
  EXPECT_TRUE(Reaches(peer, 8500, true));
  EXPECT_FALSE(Reaches(stranger, 8500));

  // Nothing is reserved twice, and the cluster's own rule goes with the cluster.
  ASSERT_TRUE(cluster.setupEnv({{"tarnwell_id-1", OwnIp()}}, {}, {}, ""));
  EXPECT_EQ(MustShell("nft list ruleset | grep -c comment"), "10");
  EXPECT_EQ(WLIBFwRuleReserveServInsert("mail_smtp,telnet"), -1);
}

}  // namespace
