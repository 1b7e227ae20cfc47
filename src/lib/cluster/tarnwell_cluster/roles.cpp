// The role lists, the master balancer and the balancer address.

#include <zarvtarnwell/cluster/config_store.h>
#include <zarvtarnwell/cluster/tarnwell_cluster.h>
#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/core/utils/text.h>
#include <zarvtarnwell/platform/os/network.h>
#include <zarvtarnwell/platform/package/cluster_keys.h>

#include <algorithm>

using namespace zarvtarnwell;

namespace ZARV::ORVEXA_SERVER {
namespace {

// Keeps the list of holders of each role, elects the master balancer from the balancer list, and
// reads and writes the balancer's address settings. assignRole stores a role's list and, for
// balancers, goes on to calMasterBalancer, which reads that list back, elects a live member,
// stores it and confirms it against the backend. Only after that are the balancers' haproxy marks
// cleared. nodeRoleGet and isBlancerMaster report what the stored lists and the elected id mean
// for this node.
bool GetBalancerSetting(const char* key, std::string& value) {
  if (mailConfGet(key, value) == 0) return true;
  MAILLOG_ERR("Failed to get %s", key);
  return false;
}

// `alive` holds addresses, separated by blanks.
std::string Elect(ZARVMailNodeCluster& cluster, const std::string& self,
                  const std::vector<std::string>& balancers, const std::string& alive) {
  // Cut off from the backend, a balancer cannot trust what it last heard of the others.
  const bool cut_off = !cluster.isClusterHealth(/*useCache=*/false);
  // This test comes before the look at `alive`, so a listed balancer that is cut off elects itself
  // even if others seem to be up.
  if (cut_off && std::ranges::find(balancers, self) != balancers.end()) return self;
  // With no balancer listed, or none reported alive, the choice falls on this node, whether it
  // holds the role or not.
  if (balancers.empty() || alive.empty()) return self;
  for (const std::string& id : balancers) {
    if (isContainID(alive, cluster.idToIP(id))) return id;
  }
  // Some addresses are alive, but none belongs to a listed balancer: the empty id is then stored
  // as the master.
  return "";
}

}  // namespace

std::string ZARVMailNodeCluster::getRoleKey(NodeRole role) {
  switch (role) {
    case kRoleMailer:
      return kMailerKey;
    case kRoleStorager:
      return kStoragerKey;
    case kRoleBalancer:
      return kBalancerKey;
  }
  return "";
}

// The flags of the three roles are only ever raised, so the caller must pass a Role whose flags
// start out false. The balancerMaster flag is written in either case.
bool ZARVMailNodeCluster::nodeRoleGet(Role& role) {
  const auto holds = [this](const char* key) {
    std::string holders;
    // A node without an id would match the one empty item of an empty list.
    return !hostID.empty() && mailConfGet(key, holders) == 0 && isContainID(holders, hostID);
  };
  if (holds(kMailerKey)) role.mailer = true;
  if (holds(kStoragerKey)) role.storager = true;
  if (holds(kBalancerKey)) role.balancer = true;
  role.balancerMaster = isBlancerMaster();
  return true;
}

// Replaces the whole list of holders, so `ids` must name those that stay as well as those that are
// new.
bool ZARVMailNodeCluster::assignRole(NodeRole role, const std::vector<std::string>& ids) {
  std::vector<std::string> holders = ids;
  // Balancers keep the order given, since Elect takes the first live one; sorting them would
  // change who is preferred.
  if (role != kRoleBalancer) std::ranges::sort(holders);

  const std::string key = getRoleKey(role);
  // A key that cannot be read stops the change before anything is written.
  if (std::string previous; mailConfGet(key, previous) < 0) {
    MAILLOG_ERR("failed to get %s", key.c_str());
    return false;
  }
  const std::map<std::string, std::string> batch = {{key, StringJoin(holders, " ")}};
  if (mailConfSet(batch) < 0) {
    MAILLOG_ERR("Failed to set role");
    return false;
  }
  // The list has to be stored first, because the election reads it from the settings and not from
  // `ids`. If the election fails, the new list stays stored although the result is false.
  if (role == kRoleBalancer && !calMasterBalancer(true)) {
    MAILLOG_ERR("Failed calMasterBalancer()");
    return false;
  }
  return true;
}

bool ZARVMailNodeCluster::getMasterBalancer(std::string& ip) {
  std::string id;
  if (mailConfGet(kMasterBalancerKey, id) < 0) {
    MAILLOG_ERR("Failed to get key[%s]", kMasterBalancerKey);
    return false;
  }
  ip = idToIP(id);
  return true;
}

// Compares addresses and not ids: the elected id is first turned into its address, then held
// against this node's.
bool ZARVMailNodeCluster::isBlancerMaster() {
  std::string ip;
  return getMasterBalancer(ip) && ip == hostIP;
}

bool ZARVMailNodeCluster::calMasterBalancer(bool) {
  // The election may fall back on this node's own id, so it cannot start without one.
  if (hostID.empty()) {
    MAILLOG_ERR("Failed to get hostID()");
    return false;
  }
  std::vector<std::string> balancers;
  listKeySplitByToken(kBalancerKey, balancers, " ");
  std::string alive;
  // A failed query ends the election here, unlike an empty answer, which lets Elect choose this
  // node.
  if (aliveServiceGet(kBalancerService, alive) < 0) {
    MAILLOG_ERR("Failed to get serv %s", kBalancerService);
    return false;
  }

  const std::string master = Elect(*this, hostID, balancers, alive);
  if (mailConfSet(kMasterBalancerKey, master, /*sync=*/true, 0) < 0) {
    MAILLOG_ERR("Failed to set new master balancer ID to [%s]", master.c_str());
    return false;
  }
  // The store takes this key while the backend is away, so that this node can go on alone. But the
  // other nodes never hear of it, and once the backend is back, or a survivor has taken the dead
  // master's place, every dispatcher copies the backend's value over it: only that is the
  // cluster's choice.
  if (std::string shared;
      !getKey(kMasterBalancerKey, shared, /*linear=*/true) || shared != master) {
    MAILLOG_ERR(
        "Elected [%s] master balancer on this node alone: the backend does not hold it, and the "
        "other nodes keep theirs; elect again once the cluster is healthy",
        master.c_str());
    return false;
  }
  // Reached only once the backend holds the same master. The marks of all listed balancers are
  // cleared, not just the elected one's, and a failure to clear one does not undo the election.
  for (const std::string& id : balancers) {
    if (!setServiceSync(kHaproxyService, id, /*done=*/true, 0, "")) {
      MAILLOG_ERR("Failed to set %s sync done", kHaproxyService);
    }
  }
  failoverResumMailSync();
  return true;
}

// When the balancer is disabled, the result is true but address and netmask are left as the caller
// passed them. Any value other than "yes" counts as disabled.
bool ZARVMailNodeCluster::getBalancerInfo(BalancerInfo& info) {
  std::string enabled;
  if (!GetBalancerSetting(kBalancerEnableKey, enabled)) return false;
  info.enable = enabled == "yes";
  return !info.enable || (GetBalancerSetting(kBalancerAddressKey, info.address) &&
                          GetBalancerSetting(kBalancerNetmaskKey, info.netmask));
}

// All changed settings go out in one batch, after the checks, so a refused address leaves the
// enable flag and the netmask as they were.
bool ZARVMailNodeCluster::setBalancerInfo(const BalancerInfo& info) {
  std::map<std::string, std::string> batch = {{kBalancerEnableKey, info.enable ? "yes" : "no"},
                                              {kBalancerNetmaskKey, info.netmask}};
  std::string current;
  if (mailConfGet(kBalancerAddressKey, current) < 0) {
    MAILLOG_ERR("Failed to get balancer IP");
    return false;
  }
  // The current address is not tested: the master balancer carries it.
  if (info.address != current) {
    // An empty address that differs from the stored one is refused here too, since the check
    // treats empty as a conflict.
    if (isConflicWithExistIP(info.address, /*withPeers=*/true)) {
      errorCode = kClusterErrIPConflict;
      return false;
    }
    batch[kBalancerAddressKey] = info.address;
  }
  if (mailConfSet(batch) < 0) {
    MAILLOG_ERR("Failed to set key balancer info");
    return false;
  }
  return true;
}

// The interface's own setting is checked before the requested one, so that the log tells which of
// the two is invalid.
bool ZARVMailNodeCluster::isBalancerAddrInSameSubnet(const std::string& address,
                                                     const std::string& netmask,
                                                     const std::string& ifName) {
  ZARVNETIF interface;
  if (ZARVNetIFGetInfoEx(ifName, interface) < 0) {
    MAILLOG_ERR("failed to get info of network interface[%s]", ifName.c_str());
    return false;
  }
  if (!BlWLIBIsValidIpMask(interface.ip, interface.netmask)) {
    MAILLOG_ERR("network interface[%s] setting: ip[%s] netmask[%s] is not valid", ifName.c_str(),
                interface.ip.c_str(), interface.netmask.c_str());
    return false;
  }
  if (!BlWLIBIsValidIpMask(address, netmask)) {
    MAILLOG_ERR("balancer setting: ip[%s] netmask[%s] is not valid", address.c_str(),
                netmask.c_str());
    return false;
  }
  // The masks are compared as text and must match exactly; a wider or narrower mask is refused
  // even if both addresses would fall within it.
  if (netmask != interface.netmask) {
    MAILLOG_ERR("netmask [%s] and [%s] are not the same", interface.netmask.c_str(),
                netmask.c_str());
    return false;
  }
  return ZARVNetIsSameSubnet(address, interface.ip, interface.netmask) == 1;
}

}  // namespace ZARV::ORVEXA_SERVER
