// Nodes joining and leaving.

#include <zarvtarnwell/cluster/config_store.h>
#include <zarvtarnwell/cluster/version.h>
#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/core/utils/text.h>
#include <zarvtarnwell/platform/os/file.h>
#include <zarvtarnwell/platform/package/cluster_keys.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "cluster/backend_command.h"
#include "cluster/sync_mark.h"
#include "cluster/tarnwell_cluster/management.h"

using namespace zarvtarnwell;

namespace ZARV::ORVEXA_SERVER {
namespace {

constexpr char kResourceInfoPrefix[] = "resource_info-";

// The settings that hold a member's details as they are.
constexpr std::pair<const char*, std::string MemberConfig::*> kDetails[] = {
    {"storage_static_mapping-", &MemberConfig::storageStaticMapping},
    {"general_storage_volume-", &MemberConfig::generalStorageVolume},
    {"peer_info_hostname-", &MemberConfig::hostname},
    {"peer_info_mac-", &MemberConfig::mac},
    {"peer_info_serial_num-", &MemberConfig::serialNum},
};

constexpr std::pair<NodeRole, bool MemberConfig::*> kRoleFlags[] = {
    {kRoleMailer, &MemberConfig::mailer},
    {kRoleStorager, &MemberConfig::storager},
    {kRoleBalancer, &MemberConfig::balancer},
};

// The lock that keeps a drawn id for one join, from its check until it is published, when the id
// is listed and has its address in the backend. A join that fails before gives it up, and one that
// dies before lets it expire.
constexpr unsigned long kIdReservationSeconds = 3600;

std::string IdReservation(const std::string& id) { return "node_id/" + id; }

bool IsPeer(const std::string& id) {
  std::vector<std::string> peers;
  ZARVMailNodeCluster().listPeers(peers);
  return std::ranges::find(peers, id) != peers.end();
}

ClusterError RefuseWhileChanging() {
  MAILLOG_ERR("Failed to do command due to cluster is changing");
  return kClusterErrChanging;
}

// The node that a mark is for, from its name below kSyncMarkDir: "serv_status-NODE|SERVICE|TAG".
std::string MarkedNode(const std::string& mark) {
  constexpr std::string_view kPrefix = "serv_status-";
  const size_t end = mark.find('|', kPrefix.size());
  if (!mark.starts_with(kPrefix) || end == std::string::npos) return "";
  return mark.substr(kPrefix.size(), end - kPrefix.size());
}

bool MarksPending(ZARVMailNodeCluster& cluster, const std::string& leaving) {
  if (!cluster.exist(kSyncMarkDir)) return false;
  std::vector<std::string> marks;
  if (!cluster.ls(kSyncMarkDir, marks)) MAILLOG_ERR("Failed to Ls(%s)", kSyncMarkDir);
  return std::ranges::any_of(marks, [&](const std::string& mark) {
    return leaving.empty() || MarkedNode(mark) != leaving;
  });
}

// A change of membership waits for the marks of the one before: its members must have taken it up
// first. It waits as long as such a mark lives, so that the marks of a change of settings are gone
// by then, whether their node cleared them or has died; a mark that a role change left lives
// longer. The marks of a node that is `leaving` are not waited for: nobody else clears them, and
// its removal does.
bool AwaitMarksCleared(ZARVMailNodeCluster& cluster, const std::string& leaving = "") {
  // A second more than a mark lives, so that the last look comes after it has expired.
  constexpr int kWaitSeconds = kSyncMarkSeconds + 1;
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::seconds(kWaitSeconds);
  if (!MarksPending(cluster, leaving)) return true;
  MAILLOG(LOG_NOTICE, "Waiting up to %d s for the sync marks of an earlier change", kWaitSeconds);
  while (Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (!MarksPending(cluster, leaving)) return true;
  }
  return false;
}

}  // namespace

bool ZARVMailNodeCluster::memberAddCheck(const IdIpMap& map, const std::string& id,
                                         const std::string&, const std::string&) {
  if (!AwaitMarksCleared(*this)) {
    errorCode = RefuseWhileChanging();
    return false;
  }
  const auto entry = map.find(id);
  if (entry == map.end()) {
    MAILLOG_ERR("The server:%s is not in mapping table", id.c_str());
    return false;
  }
  if (isConflicWithExistIP(entry->second, /*withPeers=*/true)) {
    errorCode = kClusterErrIPConflict;
    MAILLOG_ERR("The ip [%s] is confict", entry->second.c_str());
    return false;
  }
  // Ids are drawn on whichever member a join goes through, from few numbers a second, so two joins
  // at once may draw the same one: the first to reserve it keeps it, and a node that has it already
  // is never merged with the newcomer.
  if (IsPeer(id) || exist(id) || !acquireLock(IdReservation(id), kIdReservationSeconds)) {
    errorCode = kClusterErrIdTaken;
    MAILLOG_ERR("The id [%s] is taken by another node or join: draw another", id.c_str());
    return false;
  }
  return true;
}

bool ZARVMailNodeCluster::memberAddPrepare(const IdIpMap& map, const std::string&, const Role&,
                                           const NodeIPs& nodeIPs) {
  if (!localIdIpMapUpdate(map, "", /*sync=*/false, /*onlySelf=*/false)) {
    MAILLOG_ERR("Failed to update local idIPMap");
    return false;
  }
  return refreshFirewall(AllAddresses(nodeIPs));
}

std::vector<std::string> ZARVMailNodeCluster::addDelKeyNewVal(const std::string& key,
                                                              const std::string& item, bool add) {
  std::vector<std::string> items;
  listKeySplitByToken(key, items, " ");
  if (!add) {
    std::erase(items, item);
  } else if (std::ranges::find(items, item) == items.end()) {
    items.push_back(item);
  }
  return items;
}

bool ZARVMailNodeCluster::addRemoveNodeConfig(const MemberConfig& cfg, bool add) {
  // Each list is written whole from this node's copy, which is only the cluster's if it names this
  // node: after a fail-over to a node that was behind, it may name just the dead master, and
  // removing that would leave every list empty. A node that adds itself, as the first one does,
  // relies on no list.
  if (!add && cfg.id == hostID) {
    MAILLOG_ERR("Refused to remove [%s]: a node cannot take itself out of the cluster",
                cfg.id.c_str());
    return false;
  }
  if (cfg.id != hostID && !IsPeer(hostID)) {
    MAILLOG_ERR("Refused to %s [%s]: this node [%s] is not in %s, which is thus out of date",
                add ? "add" : "remove", cfg.id.c_str(), hostID.c_str(), kPeersKey);
    return false;
  }
  std::map<std::string, std::string> batch;
  const auto change_list = [&](const char* key, const std::string& item) {
    batch[key] = StringJoin(addDelKeyNewVal(key, item, add), " ");
  };
  change_list(kPeersKey, cfg.id);
  if (cfg.addToConsul) change_list(kBackendPeersKey, cfg.id);

  for (const auto& [role, flag] : kRoleFlags) {
    const std::string key = getRoleKey(role);
    if (cfg.*flag && !assignRole(role, addDelKeyNewVal(key, cfg.id, add))) {
      MAILLOG_ERR("Failed to assign role %s but not revert", key.c_str());
    }
  }
  change_list(kMailerWeightsKey, cfg.id + ':' + std::to_string(cfg.weight == 0 ? 1 : cfg.weight));

  if (add) {
    batch[kNodeIPListPrefix + cfg.id] = StringJoin(cfg.ips, " ");
    for (const auto& [prefix, detail] : kDetails) batch[prefix + cfg.id] = cfg.*detail;
  } else {
    removeBackendNodeKey(cfg.id);
  }
  // The peer list goes ahead of the rest, whose sync marks are for the members that it names. One
  // for a node that has left would never be cleared, and hold up the next change.
  const bool peers_stored = mailConfSet(kPeersKey, batch.extract(kPeersKey).mapped()) == 0;
  if (mailConfSet(batch) < 0 || !peers_stored) {
    MAILLOG_ERR("Failed to set key");
    return false;
  }
  // Listed now, the id is refused to any other join without its reservation.
  if (add) releaseLock(IdReservation(cfg.id));
  return true;
}

bool ZARVMailNodeCluster::memberAddRestore(const IdIpMap& map, const std::string& id, const Role&,
                                           bool removeConfig, const MemberConfig& cfg) {
  if (!removeHostID(id, /*removeFromBackend=*/false)) {
    MAILLOG_ERR("Failed to remove hostID [%s]", id.c_str());
  }
  NodeIPs others;
  for (const auto& [node, ip] : map) {
    if (node != id) listKeySplitByToken(kNodeIPListPrefix + node, others[node], " ");
  }
  if (!refreshFirewall(AllAddresses(others))) {
    MAILLOG_ERR("Failed to refresh fireall when restoring");
  }
  if (removeConfig) addRemoveNodeConfig(cfg, /*add=*/false);
  releaseLock(IdReservation(id));
  return true;
}

bool ZARVMailNodeCluster::memberAdd(const std::string&, const std::string&) { return true; }

bool ZARVMailNodeCluster::memberDelCheck(const std::string& id) {
  if (id == hostID) {
    MAILLOG_ERR("it cannot remove itself");
    return false;
  }
  // The marks of an unhealthy cluster may never be cleared, and the removal may be its cure.
  if (isClusterHealth(/*useCache=*/false) && !AwaitMarksCleared(*this, id)) {
    errorCode = RefuseWhileChanging();
    return false;
  }
  std::vector<std::string> members;
  listPeers(members);
  if (std::ranges::find(members, id) == members.end()) {
    MAILLOG_ERR("The server:%s is not in cluster", id.c_str());
    return false;
  }
  for (const NodeRole role : kAllRoles) {
    const std::string key = getRoleKey(role);
    if (isRoleRemovable(key, id)) continue;
    MAILLOG_ERR("Failed to remove member it would cause role %s less than 1", key.c_str());
    return false;
  }
  // Every node reaches the backend through the master: without it the survivors could write
  // nothing, this removal included, and nobody would be left to promote an heir.
  std::string master;
  if (ReadBackendCommand("get_redis_master_ip", "", master) != 0 || master.empty()) {
    errorCode = kClusterErrBackendMaster;
    MAILLOG_ERR("Cannot tell which node holds the backend's master role, so [%s] stays",
                id.c_str());
    return false;
  }
  std::vector<std::string> addresses;
  listKeySplitByToken(kNodeIPListPrefix + id, addresses, " ");
  addresses.push_back(idToIP(id));
  if (std::ranges::find(addresses, master) != addresses.end()) {
    errorCode = kClusterErrBackendMaster;
    MAILLOG_ERR("The server:%s holds the backend's master role: fail over to another first",
                id.c_str());
    return false;
  }
  return true;
}

bool ZARVMailNodeCluster::isRoleRemovable(const std::string& roleKey, const std::string& id) {
  std::string list;
  if (mailConfGet(roleKey, list) < 0) {
    MAILLOG_ERR("Failed to get key %s", roleKey.c_str());
    return false;
  }
  std::vector<std::string> holders;
  stringSplit(holders, list, " ", /*trim=*/true, /*compress=*/false);
  std::erase(holders, id);
  return !holders.empty();
}

bool ZARVMailNodeCluster::memberDel(const std::string&) {
  if (!becomeRedisMaster()) {
    MAILLOG_ERR("Failed to become redis master");
    return false;
  }
  // Whoever rewrites a node's backend settings takes the first member of the peer list for the
  // master (idIpMapRegen among them): that has to be this node from now on, or a second master
  // would arise. The others keep their order.
  std::vector<std::string> peers;
  listPeers(peers);
  if (std::ranges::find(peers, hostID) == peers.end() || peers.front() == hostID) return true;
  std::erase(peers, hostID);
  peers.insert(peers.begin(), hostID);
  if (mailConfSet(kPeersKey, StringJoin(peers, " ")) < 0) {
    MAILLOG_ERR("Failed to put the new master [%s] first in %s", hostID.c_str(), kPeersKey);
    return false;
  }
  return true;
}

bool ZARVMailNodeCluster::removeBackendNodeKey(const std::string& id) {
  // Neither waits for the replicas. The marks go first: clearing one looks up the node's address
  // in the mapping, which the removal below takes away.
  deregisterNodeServ(id);
  for (const NodeRole role : {kRoleMailer, kRoleBalancer, kRoleStorager}) {
    setRoleServSync(role, id, /*done=*/true);
  }

  // One removal, so that a replica that is away costs its bound once and not for every key.
  std::vector<std::string> keys = {kResourceInfoPrefix + id, kNodeIPListPrefix + id,
                                   kNodeBindIFPrefix + id};
  for (const auto& [prefix, detail] : kDetails) keys.push_back(prefix + id);
  for (const auto& component : OrvexaServerVersion::gVersionList) {
    keys.push_back(component.keyPrefix + id);
  }
  // The id names a file of this node's too; removeHostID checks it.
  if (IsPlainFileName(id)) keys.push_back(id);
  // Without an id this would be the directory of all nodes' queues.
  std::vector<std::string> directories;
  if (!id.empty()) directories.push_back(composeFullQueueKeyPrefix(id));
  if (!removeKeys(keys, directories)) MAILLOG_ERR("Failed to remove the keys of [%s]", id.c_str());

  if (!removeHostID(id, /*removeFromBackend=*/false)) {
    MAILLOG_ERR("Failed to remove hostID [%s]", id.c_str());
  }
  return true;
}

}  // namespace ZARV::ORVEXA_SERVER
