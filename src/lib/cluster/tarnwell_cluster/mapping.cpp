// Changing the table that maps node ids to addresses.

#include <zarvtarnwell/cluster/config_store.h>
#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/platform/os/file.h>
#include <zarvtarnwell/platform/package/cluster_keys.h>
#include <zarvtarnwell/platform/package/paths.h>

#include <unistd.h>

#include <ctime>
#include <random>

#include "cluster/tarnwell_cluster/management.h"

#define REGEN_LOG(format, ...) \
  MAILLOG_ERR("[Orvexa Server] [Mapping table Regen] - " format __VA_OPT__(, ) __VA_ARGS__)
#define RUN_AGAIN "!! Please run mappingRegen [%s] again"

using namespace zarvtarnwell;

namespace ZARV::ORVEXA_SERVER {
namespace {

constexpr int kIdSpread = 100;
constexpr int kRegenHealthAttempts = 60;
constexpr int kRegenCallbackSeconds = 120;

}  // namespace

bool ZARVMailNodeCluster::newIdIpMapGen(const std::vector<std::string>& ips, IdIpMap& out,
                                        bool keepExisting) {
  if (keepExisting) {
    if (idIpMap.empty()) loadIdIpMap();
    out = idIpMap;
  }
  // Not rand(): unseeded, it draws the same numbers in every process, so two joins through two
  // members in one second would be given one id. memberAddCheck refuses an id that is taken.
  std::random_device source;
  std::uniform_int_distribution<int> spread(0, kIdSpread - 1);
  const auto draw = [&] { return kNodeIdPrefix + std::to_string(time(nullptr) + spread(source)); };
  for (const std::string& ip : ips) {
    std::string id = draw();
    while (out.contains(id)) id = draw();
    out[id] = ip;
  }
  return true;
}

bool ZARVMailNodeCluster::localIdIpMapUpdate(const IdIpMap& map, const std::string& selfID,
                                             bool sync, bool onlySelf) {
  for (const auto& [id, ip] : map) {
    if (onlySelf && id != selfID) continue;
    if (mailConfSet(id, ip, sync, 0) < 0) {
      MAILLOG_ERR("Failed to write config of id:[%s] ip[%s]", id.c_str(), ip.c_str());
      return false;
    }
  }
  if (!selfID.empty() && selfID != hostID &&
      dumpMailConfToFile(kLocalIdFile, kLocalIdKey, selfID, /*remove=*/false, /*useKeyTree=*/true,
                         kStoreDir, 0, /*sync=*/false, nullptr) < 0) {
    MAILLOG_ERR("Failed to dump local id file");
    return false;
  }
  idIpMap = map;
  hostID = getHostID();
  hostIP = getHostIP();
  return true;
}

bool ZARVMailNodeCluster::removeHostID(const std::string& id, bool removeFromBackend) {
  // The id becomes part of the certificate's path.
  if (!IsPlainFileName(id) ||
      dumpMailConfToFile(kMappingTable, id, "", /*remove=*/true, /*useKeyTree=*/true, kStoreDir, 0,
                         /*sync=*/false, nullptr) < 0) {
    MAILLOG_ERR("Failed to remove key[%s] from %s", id.c_str(), kMappingTable);
    return false;
  }
  if (removeFromBackend && exist(id) && !removeKey(id)) {
    MAILLOG_ERR("Failed to remove backend key [%s]", id.c_str());
    return false;
  }
  unlink((kNodeCertificateDir + ('/' + id) + ".crt").c_str());
  return true;
}

bool ZARVMailNodeCluster::idIpMapRegen(const std::string& newIP, bool onlySelf) {
  REGEN_LOG("Into mapping table regen.... newIP: %s %s", newIP.c_str(),
            onlySelf ? ", only update self mapping" : "");
  const std::string self = getHostID();
  idIpMap[self] = newIP;
  std::vector<std::string> peer_ips;
  listPeersIP(peer_ips);

  if (!localIdIpMapUpdate(idIpMap, self, /*sync=*/false, onlySelf)) {
    REGEN_LOG("Failed to update local idIPMap" RUN_AGAIN, newIP.c_str());
    return false;
  }
  if (!setupBackendEnv(peer_ips, newIP)) {
    REGEN_LOG("Failed to setupBackendEnv()" RUN_AGAIN, newIP.c_str());
    return false;
  }
  if (!watchRestart(/*restore=*/false)) {
    MAILLOG_ERR("Failed to watchRestart()");
    return false;
  }
  REGEN_LOG("Start to wait cluster health");
  if (!waitClusterHealth(kRegenHealthAttempts)) {
    REGEN_LOG("Failed to wait cluster become health" RUN_AGAIN, newIP.c_str());
    return false;
  }
  REGEN_LOG("Start to wait callback ready");
  if (!waitCallbackReady(kRegenCallbackSeconds, 0)) {
    REGEN_LOG("Failed to wait callback ready" RUN_AGAIN, newIP.c_str());
    return false;
  }

  for (const auto& [id, ip] : idIpMap) {
    if ((onlySelf && id != self) || setKey(id, ip, 0)) continue;
    REGEN_LOG("Failed to trigger mapping regen key:[%s] val:[%s] \t\t\t\t\t%s" RUN_AGAIN,
              id.c_str(), ip.c_str(), onlySelf ? "" : "\t", newIP.c_str());
    return false;
  }
  REGEN_LOG("Success mapping table regen");
  return true;
}

bool ZARVMailNodeCluster::updateSelfIdIpMap(const std::string& newIP) {
  return idIpMapRegen(newIP, /*onlySelf=*/true);
}

}  // namespace ZARV::ORVEXA_SERVER
