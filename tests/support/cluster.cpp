/*
 * Forms, grows and repairs clusters by running the library's calls inside the nodes concerned.
 * Each step goes through REQUIRE, which turns a false result into an exception, and is followed
 * where needed by a wait for health or for settled data. Health says that a node can work with the
 * backend; settling says that its store and its replica have caught up. The functions without a
 * Cluster act on the caller's node, and the methods of Cluster send them to the members through
 * Node::Run.
 */
#include "support/cluster.h"

#include <zarvtarnwell/cluster/tarnwell_cluster.h>
#include <zarvtarnwell/platform/package/cluster_keys.h>
#include <zarvtarnwell/platform/package/paths.h>
#include <zarvtarnwell/platform/package/store_reader.h>

#include <syslog.h>

#include <stdexcept>
#include <tuple>
#include <vector>

#include "support/accounts.h"
#include "support/eventually.h"
#include "support/log.h"
#include "support/process.h"

// #step puts the source text of the failed expression into the message.
#define REQUIRE(step) Require((step), #step)

namespace sandbox {
namespace {

using namespace ZARV::ORVEXA_SERVER;
using namespace zarvtarnwell;

const std::string kBackendScript = std::string(kTargetDir) + "/scripts/cluster/backend.sh";

void Require(bool done, const std::string& step) {
  if (done) return;
  std::string message = "cluster fixture: on " + OwnIp() + ", this failed: " + step;
  for (const LogLine& line : ReadLog()) {
    // Smaller numbers are more severe in syslog: LOG_EMERG is 0 and LOG_ERR is 3, so warnings (4)
    // and below are left out.
    if (line.priority <= LOG_ERR) message += "\n  " + line.text;
  }
  throw std::runtime_error(message);
}

NodeIPs AddressesOf(const IdIpMap& nodes) {
  NodeIPs addresses;
  for (const auto& [id, ip] : nodes) addresses[id] = {ip};
  return addresses;
}

// The library's own waits sleep for seconds at a time.
void AwaitHealth(bool healthy = true) {
  REQUIRE(Eventually([&] { return ZARVMailNodeCluster::isClusterHealth(false) == healthy; }));
}

// The replication section of INFO of a node's server; of this node's own, without a host.
std::string ReplicationInfo(const std::string& host = "") {
  std::vector<std::string> argv = {"redis-cli",         "-p", std::to_string(kBackendPort),
                                   "--no-auth-warning", "-a", kBackendPassword};
  if (!host.empty()) argv.insert(argv.end(), {"-h", host});
  argv.insert(argv.end(), {"INFO", "replication"});
  return MustRun(argv);
}

std::string Field(const std::string& info, const std::string& name) {
  // The newline and the colon make the whole name match, so "role" is not found inside a longer
  // one. The name must not be on the first line, which in INFO is the section's title.
  const size_t start = info.find('\n' + name + ':');
  if (start == std::string::npos) return "";
  // Skips the newline, the name and the colon: for "role" that is 4 + 2 characters. The value ends
  // before the "\r" with which INFO ends its lines.
  const size_t value = start + name.size() + 2;
  return info.substr(value, info.find_first_of("\r\n", value) - value);
}

// A missing field is an empty text, on which stoll throws.
long long Offset(const std::string& info) { return std::stoll(Field(info, "master_repl_offset")); }

// Returns once this node's store has the backend's membership, no mark is pending, and its own
// server has what the master had. Every read goes through the master, so they alone would prove
// nothing of the copy that is to take the master's place.
void AwaitSettled() {
  ZARVMailNodeCluster cluster;
  const auto mirrored = [&](const char* key) {
    std::string local, shared;
    return mailConfGet(key, local) == 0 && cluster.getKey(key, shared, true) && local == shared;
  };
  REQUIRE(Eventually([&] {
    return mirrored(kPeersKey) && mirrored(kBackendPeersKey) && !cluster.isClusterSyncing();
  }));

  const std::string own = ReplicationInfo();
  if (Field(own, "role") == "master") return;
  // Read once, after the wait above, so that it covers the membership seen there and stays a fixed
  // goal even if the master goes on writing.
  const long long master = Offset(ReplicationInfo(Field(own, "master_host")));
  REQUIRE(Eventually([&] {
    const std::string info = ReplicationInfo();
    return Field(info, "master_link_status") == "up" && Offset(info) >= master;
  }));
}

// start works on what setupEnv has laid down, so the order matters. `master` is a node id from
// `nodes`, not an address.
void SetUpAndStart(const IdIpMap& nodes, const std::string& master) {
  ZARVMailNodeCluster cluster;
  REQUIRE(cluster.setupEnv(nodes, {}, {master}, kBackendPassword));
  REQUIRE(cluster.start(AddressesOf(nodes)));
  AwaitHealth();
}

}  // namespace

MemberConfig FullMember(const std::string& id, const std::string& ip) {
  return {.id = id,
          .hostname = "node" + ip.substr(ip.rfind('.') + 1),
          .ips = {ip},
          .addToConsul = true,
          .mailer = true,
          .storager = true,
          .balancer = true};
}

std::string MakeOneNodeCluster() {
  IdIpMap nodes;
  ZARVMailNodeCluster().newIdIpMapGen({OwnIp()}, nodes, /*keepExisting=*/false);
  const std::string id = nodes.begin()->first;
  SetUpAndStart(nodes, id);
  REQUIRE(ZARVMailNodeCluster().addRemoveNodeConfig(FullMember(id, OwnIp()), /*add=*/true));
  AwaitSettled();
  // Comes last, so that the messages of the cluster's formation do not count as the test's.
  ClearLog();
  return id;
}

void AwaitDispatcher() {
  static int round = 0;
  const std::string token = std::to_string(++round);
  // The token enters through the backend and is awaited in the local store, so its arrival shows
  // that the dispatcher has got past the writes before it.
  REQUIRE(OrvexaServerBACKENDWrap().setKey("drained", token, 0));
  REQUIRE(Eventually([&] {
    std::string value;
    return mailConfGet("drained", value) == 0 && value == token;
  }));
}

long long ReplicationOffset() { return Offset(ReplicationInfo()); }

void StopBackend() {
  MustRun({kBackendScript, "stop"});
  AwaitHealth(false);
}

void StartBackend() {
  MustRun({kBackendScript, "start"});
  AwaitHealth();
}

Cluster::Cluster(size_t size) {
  // Member 0 exists before the loop below compares sizes, so a size of 0 also gives one member.
  Member& first = members_.emplace_back();
  first.id = first.node.Run(MakeOneNodeCluster);
  while (members_.size() < size) Join();
}

size_t Cluster::Join(bool settle) {
  IdIpMap nodes;
  for (const Member& member : members_) nodes[member.id] = member.node.ip();
  const Member& host = members_.front();
  // `host` stays valid because a deque does not move its elements when it grows at the end; a
  // vector could. `nodes` was filled before this line and so holds the old members alone.
  Member& guest = members_.emplace_back();
  const std::string& ip = guest.node.ip();

  guest.id = host.node.Run([&] {
    ZARVMailNodeCluster cluster;
    IdIpMap grown;
    cluster.newIdIpMapGen({ip}, grown, /*keepExisting=*/true);
    std::string id;
    // The generated map is keyed by id, so the guest's id is found by its address. It is returned
    // through Run because the lambda works in the host's node.
    for (const auto& [candidate, address] : grown) {
      if (address == ip) id = candidate;
    }
    REQUIRE(cluster.memberAddCheck(grown, id, "", ""));
    return id;
  });
  nodes[guest.id] = ip;

  // The old members are told of the guest before it starts. `nodes` includes the guest by now.
  for (const Member& member : members_) {
    if (&member == &guest) continue;
    member.node.Run([&] {
      REQUIRE(ZARVMailNodeCluster().memberAddPrepare(nodes, guest.id, {}, AddressesOf(nodes)));
    });
  }
  guest.node.Run([&] { SetUpAndStart(nodes, host.id); });
  host.node.Run([&] {
    ZARVMailNodeCluster cluster;
    // The guest is published once it is up and healthy, through the host and not through itself.
    REQUIRE(cluster.setKey(guest.id, ip, 0));
    REQUIRE(cluster.addRemoveNodeConfig(FullMember(guest.id, ip), /*add=*/true));
  });

  // Every member is waited for, the old ones too, since the join changes the membership that each
  // of them mirrors.
  for (const Member& member : members_) {
    member.node.Run([&] {
      if (settle) AwaitSettled();
      ClearLog();
    });
  }
  return members_.size() - 1;
}

size_t Cluster::FailOver(size_t dead) const {
  size_t heir = dead;
  // Below any real offset, so that a survivor at 0 can still be chosen. With member 0 dead and
  // offsets of 500, 700 and 700 for members 1 to 3, the heir is 2: an equal offset does not
  // replace the earlier find. At least one survivor is needed.
  long long newest = -1;
  for (size_t member = 0; member < size(); ++member) {
    if (member == dead) continue;
    const long long offset = (*this)[member].Run(ReplicationOffset);
    if (offset > newest) std::tie(heir, newest) = std::tuple(member, offset);
  }
  (*this)[heir].Run([&] {
    const AsPackageUser package_user;
    REQUIRE(ZARVMailNodeCluster().memberDel(id(dead)));
  });
  // The heir comes first, as the one to follow, then the other survivors by index; the dead member
  // is left out. In the example above this gives the addresses of 2, 1 and 3.
  std::vector<std::string> backend = {(*this)[heir].ip()};
  for (size_t member = 0; member < size(); ++member) {
    if (member != dead && member != heir) backend.push_back((*this)[member].ip());
  }
  for (size_t member = 0; member < size(); ++member) {
    if (member == dead || member == heir) continue;
    (*this)[member].Run([&] {
      const AsPackageUser package_user;
      ZARVMailNodeCluster self;
      REQUIRE(self.setupBackendEnv(backend, OwnIp()));
      REQUIRE(self.backendRestart());
    });
  }
  // A pass of its own, so that health is awaited only after the last survivor has been restarted.
  for (size_t member = 0; member < size(); ++member) {
    if (member != dead) (*this)[member].Run([] { AwaitHealth(); });
  }
  return heir;
}

void Cluster::Restart(size_t member) const {
  IdIpMap nodes;
  for (const Member& each : members_) nodes[each.id] = each.node.ip();
  (*this)[member].Run([&] {
    // No setupEnv here: the member's configuration is still on its disk, which KillAll and Reboot
    // leave alone.
    REQUIRE(ZARVMailNodeCluster().start(AddressesOf(nodes)));
    AwaitHealth();
  });
}

void Cluster::Settle(size_t member) const { (*this)[member].Run(AwaitSettled); }

}  // namespace sandbox
