// Who this node is, and who its peers are.

#include <zarvtarnwell/cluster/tarnwell_cluster.h>
#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/core/utils/text.h>
#include <zarvtarnwell/platform/os/file.h>
#include <zarvtarnwell/platform/os/json.h>
#include <zarvtarnwell/platform/package/cluster_keys.h>
#include <zarvtarnwell/platform/package/paths.h>
#include <zarvtarnwell/platform/package/store_reader.h>

using namespace zarvtarnwell;

namespace ZARV::ORVEXA_SERVER {

ZARVMailNodeCluster::ZARVMailNodeCluster() {
  if (!isClusterInited()) return;
  hostIP = getHostIP();
  hostID = getHostID();
}

bool ZARVMailNodeCluster::isClusterInited() { return WLIBCFileExist(kRedisConf); }

std::string ZARVMailNodeCluster::getHostID() {
  Json::Value document;
  if (loadMailJsonFromFile(kLocalIdFile, document, kStoreDir) < 0) return "";
  return JsonString(document, kLocalIdKey).value_or("");
}

std::string ZARVMailNodeCluster::getHostIP() {
  const std::string id = getHostID();
  if (id.empty()) {
    SYSLOG_DEBUG("Failed to get HostIP()");
    return "";
  }
  return idToIP(id);
}

void ZARVMailNodeCluster::loadIdIpMap() {
  if (!WLIBCFileExist(std::string(kStoreDir) + kMappingTable)) return;
  Json::Value table;
  if (loadMailJsonFromFile(kMappingTable, table, kStoreDir) < 0 || !table.isObject()) {
    MAILLOG_ERR("Failed load idIp mapping config [%s]", kMappingTable);
    return;
  }
  for (const std::string& name : table.getMemberNames()) {
    const size_t slash = name.find('/');
    const std::string id = slash == std::string::npos ? name : name.substr(slash + 1);
    idIpMap[id] = JsonString(table, name).value_or("");
  }
}

std::string ZARVMailNodeCluster::idToIP(const std::string& id) {
  if (idIpMap.empty()) loadIdIpMap();
  const auto entry = idIpMap.find(id);
  return entry == idIpMap.end() ? "" : entry->second;
}

std::string ZARVMailNodeCluster::ipToID(const std::string& ip) {
  if (idIpMap.empty()) loadIdIpMap();
  for (const auto& [id, address] : idIpMap) {
    if (address == ip) return id;
  }
  MAILLOG_ERR("Failed to find ID of ip:[%s]", ip.c_str());
  return "";
}

void ZARVMailNodeCluster::listKeySplitByToken(const std::string& key, std::vector<std::string>& out,
                                              const std::string& token) {
  std::string value;
  if (mailConfGet(key, value) < 0) MAILLOG_ERR("Failed to load key %s", key.c_str());
  out.clear();
  if (!TrimSpace(value).empty()) stringSplit(out, value, token, true, false);
}

bool ZARVMailNodeCluster::listPeers(std::vector<std::string>& out) {
  listKeySplitByToken(kPeersKey, out, " ");
  return true;
}

bool ZARVMailNodeCluster::listBackendPeers(std::vector<std::string>& out) {
  listKeySplitByToken(kBackendPeersKey, out, " ");
  return true;
}

int ZARVMailNodeCluster::getPeersNum() {
  std::vector<std::string> peers;
  listPeers(peers);
  return static_cast<int>(peers.size());
}

bool ZARVMailNodeCluster::listPeersIP(std::vector<std::string>& out) {
  std::vector<std::string> peers;
  listPeers(peers);
  for (const std::string& peer : peers) out.push_back(idToIP(peer));
  return true;
}

}  // namespace ZARV::ORVEXA_SERVER
