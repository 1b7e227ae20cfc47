#include <zarvtarnwell/cluster/version.h>

#include <zarvtarnwell/cluster/tarnwell_cluster.h>
#include <zarvtarnwell/core/log.h>

#include <algorithm>
#include <utility>

using ZARV::ORVEXA_SERVER::ZARVMailNodeCluster;

namespace {

enum Verdict { kFailed = -1, kConsistent = 0, kInconsistent = 1 };

bool RequireCluster() {
  if (ZARVMailNodeCluster::isClusterInited()) return true;
  MAILLOG_ERR("Cluster isn't init");
  return false;
}

Verdict Compare(ZARVMailNodeCluster& cluster, const OrvexaServerVersion::VersionType& component,
                const std::vector<std::string>& peers) {
  std::vector<std::string> versions;
  for (const std::string& peer : peers) {
    const std::string key = component.keyPrefix + peer;
    if (!cluster.exist(key)) {
      MAILLOG_ERR("no key '%s'", key.c_str());
      return kInconsistent;
    }
    if (!cluster.getKey(key, versions.emplace_back(), /*linear=*/true)) {
      MAILLOG_ERR("Failed to get key '%s'", key.c_str());
      return kFailed;
    }
  }
  for (const std::string& version : versions) {
    if (version == versions.front()) continue;
    MAILLOG_ERR("%s: version %s != version %s", component.name.c_str(), version.c_str(),
                versions.front().c_str());
    return kInconsistent;
  }
  return kConsistent;
}

}  // namespace

OrvexaServerVersion::VersionType::VersionType(std::string name, std::string keyPrefix,
                                              std::string version)
    : name(std::move(name)), keyPrefix(std::move(keyPrefix)), version(std::move(version)) {}

const std::vector<OrvexaServerVersion::VersionType> OrvexaServerVersion::gVersionList = {
    {"cluster", "version_cluster-", "4"},         {"dovecot", "version_dovecot-", "2.3.13"},
    {"nqm_major", "version_nqm_major-", "6"},     {"mcafee", "version_mcafee-", "1"},
    {"bitdefender", "version_bitdefender-", "1"},
};

int OrvexaServerVersion::SetOrvexaServerVersion() {
  if (!RequireCluster()) return -1;
  ZARVMailNodeCluster cluster;
  const std::string id = cluster.getHostID();
  int result = 0;
  for (const VersionType& component : gVersionList) {
    const std::string key = component.keyPrefix + id;
    if (cluster.setKey(key, component.version, 0)) continue;
    MAILLOG_ERR("Failed to set key '%s'", key.c_str());
    result = -1;
  }
  return result;
}

int OrvexaServerVersion::ClearOrvexaServerVersion(const std::string& id) {
  if (!RequireCluster()) return -1;
  ZARVMailNodeCluster cluster;
  int result = 0;
  for (const VersionType& component : gVersionList) {
    const std::string key = component.keyPrefix + id;
    if (!cluster.exist(key) || cluster.removeKey(key)) continue;
    MAILLOG_ERR("Failed to remove key '%s'", key.c_str());
    result = -1;
  }
  return result;
}

int OrvexaServerVersion::CheckOrvexaServerVersion() {
  if (!RequireCluster()) return kFailed;
  ZARVMailNodeCluster cluster;
  std::vector<std::string> peers;
  cluster.listPeers(peers);
  if (peers.size() == 1) return kConsistent;

  const std::string id = cluster.getHostID();
  const bool published = std::ranges::all_of(gVersionList, [&](const VersionType& component) {
    return cluster.exist(component.keyPrefix + id);
  });
  if (!published && SetOrvexaServerVersion() != 0) {
    MAILLOG_ERR("Cannot SetOrvexaServerVersion");
    return kFailed;
  }

  for (const VersionType& component : gVersionList) {
    if (const Verdict verdict = Compare(cluster, component, peers); verdict != kConsistent) {
      return verdict;
    }
  }
  return kConsistent;
}
