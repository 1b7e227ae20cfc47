// Sync marks, and the states of the services that follow from them.

#include <zarvtarnwell/cluster/config_store.h>
#include <zarvtarnwell/cluster/tarnwell_cluster.h>
#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/platform/os/file.h>
#include <zarvtarnwell/platform/os/json.h>
#include <zarvtarnwell/platform/package/cluster_keys.h>
#include <zarvtarnwell/platform/package/key_tree.h>
#include <zarvtarnwell/platform/package/paths.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "cluster/sync_mark.h"

using namespace zarvtarnwell;
using orvexa::config::KeyTreeStore;

void zarvtarnwell::MarkServices(const std::string& key, bool ownOnly) {
  const std::vector<std::string> services = KeyTreeStore::instance().getKeyServ(key);
  if (services.empty()) return;

  ZARV::ORVEXA_SERVER::ZARVMailNodeCluster cluster;
  std::vector<std::string> peers;
  if (ownOnly) {
    // A mark for no node would hold up every change of membership until it expired.
    if (cluster.getHostID().empty()) return;
    peers.push_back(cluster.getHostID());
  } else {
    cluster.listPeers(peers);
  }
  for (const std::string& peer : peers) {
    for (const std::string& service : services) {
      if (!cluster.setServiceSync(service, peer, false, kSyncMarkSeconds, "")) {
        MAILLOG(LOG_CRIT, "Failed to set [%s] service sync after setting key [%s]", service.c_str(),
                key.c_str());
      }
    }
  }
}

namespace ZARV::ORVEXA_SERVER {
namespace {

constexpr char kMailSyncTag[] = "dsync";
constexpr int kBusyServiceSeconds = 6;

ServStatus StateInFile(const Json::Value& states, const std::string& node) {
  if (JsonMember(states, node).isNull()) return kServDown;
  const std::optional<int> number = JsonInt(states, node);
  return number == 0 ? kServAlive : number == 1 ? kServDown : kServBusy;
}

void WaitWhileBusy(ZARVMailNodeCluster& cluster, const std::string& service,
                   const std::string& node) {
  const std::string ip = cluster.idToIP(node);
  std::map<std::string, ServStatus> status;
  for (int waited = 0; waited < kBusyServiceSeconds; ++waited) {
    if (!cluster.getService(service, status)) {
      MAILLOG_ERR("Failed to get service [%s] status", service.c_str());
    }
    if (status[ip] != kServBusy) return;
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
}

}  // namespace

bool ZARVMailNodeCluster::setServiceSync(const std::string& service, const std::string& node,
                                         bool done, int ttl, const std::string& tag) {
  const std::string key = composeServStatusKey(node, service, tag);
  const bool healthy = isClusterHealth(true);

  if (done) {
    if (healthy && exist(key)) {
      WaitWhileBusy(*this, service, node);
      removeKey(key);
    }
    dumpMailConfToFile(toLeagalFileName(key), key, "", /*remove=*/true, /*useKeyTree=*/true,
                       kStoreDir, 0, /*sync=*/false, nullptr);
    if (!healthy) {
      MAILLOG_ERR(
          "Failed to setServiceSync() serv[%s] Done due to cluster unhealth but remove local "
          "cached",
          key.c_str());
    }
    return healthy;
  }

  if (!healthy) {
    SYSLOG_DEBUG("Failed to setServiceSync() serv[%s] due to cluster unhealth", key.c_str());
    return false;
  }
  if (mailConfSet(key, service, true, ttl) < 0) {
    MAILLOG_ERR("Failed to set serv syncing key[%s]", key.c_str());
    return false;
  }
  return true;
}

bool ZARVMailNodeCluster::isServiceSync(const std::string& service, const std::string& node,
                                        const std::string& tag) {
  const std::string key = composeServStatusKey(node, service, tag);
  // Every mark has its copy in the one file of the marks.
  const std::string fileName = toLeagalFileName(key);
  Json::Value mirror;
  if (loadMailJsonFromFile(fileName, mirror, kStoreDir) < 0 || !mirror.isObject()) {
    MAILLOG_ERR("Failed to loadMailConfFromFile fileName:[%s]", fileName.c_str());
    return false;
  }

  const std::vector<std::string> marks = mirror.getMemberNames();
  const auto mark =
      std::ranges::find_if(marks, [&](const std::string& name) { return name.starts_with(key); });
  if (mark == marks.end()) return false;
  if (exist(*mark)) return true;

  // The backend's key has expired, and the copy would keep the mark from being set again.
  if (!setServiceSync(service, node, true, 0, tag)) {
    MAILLOG_ERR("Failed to setServiceSync done of [servName:%s nodeID:%s tag:%s]", service.c_str(),
                node.c_str(), tag.c_str());
  }
  return false;
}

bool ZARVMailNodeCluster::getService(const std::string& service,
                                     std::map<std::string, ServStatus>& status) {
  std::vector<std::string> nodes;
  listKeySplitByToken(KeyTreeStore::instance().roleGet(service), nodes, " ");

  const std::string fileName = toLeagalFileName(service);
  if (!WLIBCFileExist(kServiceStatusDir + fileName)) {
    for (const std::string& node : nodes) status[idToIP(node)] = kServDown;
    return true;
  }
  Json::Value states;
  if (loadMailJsonFromFile(fileName, states, kServiceStatusDir) < 0) {
    MAILLOG_ERR("Failed to load config [%s]", fileName.c_str());
    return false;
  }
  for (const std::string& node : nodes) {
    ServStatus state = StateInFile(states, node);
    if (isServiceSync(service, node, "")) {
      state = isServiceSync(service, node, kMailSyncTag) ? kServMailSyncing : kServSyncing;
    }
    status[idToIP(node)] = state;
  }
  return true;
}

}  // namespace ZARV::ORVEXA_SERVER
