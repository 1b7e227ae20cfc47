// The per-domain settings in the cluster backend.

#include <zarvtarnwell/cluster/tarnwell_cluster.h>
#include <zarvtarnwell/conf/settings_db.h>
#include <zarvtarnwell/conf/smtp.h>
#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/platform/package/cluster_keys.h>
#include <zarvtarnwell/policy/domain_usage_setting.h>

#include <algorithm>

#include "policy/store.h"

using namespace zarvtarnwell;
using ZARV::ORVEXA_SERVER::ZARVMailNodeCluster;

namespace MultipleDomain {
namespace {

// The prefixes end in a dash, so "daily_quota_limit-" and domain 3 give "daily_quota_limit-3".
std::string KeyOf(const DataMapping& mapping, int domain_id) {
  return mapping.keyPrefix + std::to_string(domain_id);
}

// WriteKeys picks the overload by the value type of its map: switches become "yes" or "no", limits
// decimal numbers.
std::string TextOf(bool on) { return on ? "yes" : "no"; }
std::string TextOf(int value) { return std::to_string(value); }

// Stops at the first key that fails, and those already written stay. Without a normal cluster
// there is nothing to write, which counts as success. A setting without a mapping makes at()
// throw.
template <class Settings>
bool WriteKeys(const std::map<int, DataMapping>& mappings, int domain_id,
               const Settings& settings) {
  if (!ClusterIsNormal()) return true;
  ZARVMailNodeCluster cluster;
  for (const auto& [key, value] : settings) {
    if (!cluster.setKey(KeyOf(mappings.at(key), domain_id), TextOf(value), /*ttl=*/0)) {
      MAILLOG_ERR("Set usage limit redis key fail");
      return false;
    }
  }
  return true;
}

int SyncOrLog() {
  if (DomainSetting::SyncDomainSettingDbFile() == 0) return 0;
  MAILLOG_ERR("Sync domain usage limit db fail");
  return -1;
}

}  // namespace

bool DomainSetting::HasKeyPrefix(const std::string& name, const Mappings& mappings) {
  // The domain id after the prefix is not looked at, so keys of domains that no longer exist match
  // as well.
  return std::ranges::any_of(
      mappings, [&](const auto& entry) { return name.starts_with(entry.second.keyPrefix); });
}

int DomainSetting::RemoveBackendKeys(const std::list<std::string>& keys) {
  if (!ClusterIsNormal()) return 0;
  ZARVMailNodeCluster cluster;
  for (const std::string& key : keys) {
    // Asking first keeps a key that is already gone from counting as a failure.
    if (cluster.exist(key) && !cluster.removeKey(key)) {
      MAILLOG_ERR("Failed to remove key '%s'", key.c_str());
      return -1;
    }
  }
  return 0;
}

int DomainSetting::SyncDomainSettingDbFile() {
  DBHandler db(kSettingsDBPath, kSettingsDBScript);
  // The push is reached only in a normal cluster; otherwise the result is 0 with nothing sent.
  return !ClusterIsNormal() || PushDatabase(kPushKey, db) ? 0 : -1;
}

// What the backend holds for a domain is what every node's file holds. One that must not be sent
// must not be mirrored either.
bool DomainSetting::_MayMirror() {
  if (!db_ || !ClusterIsNormal() || MaySend(*db_, kPushKey)) return true;
  MAILLOG_ERR("Not mirroring the domain usage settings of %s", db_path_.c_str());
  return false;
}

void DomainSetting::_ComposeRedisKeyList(const int& domain_id, std::list<std::string>& keys) const {
  keys.clear();
  // Covers both tables, since a domain has a key for every switch and every limit.
  for (const Mappings* mappings : {&switches_, &values_}) {
    for (const auto& [key, mapping] : *mappings) keys.push_back(KeyOf(mapping, domain_id));
  }
}

int DomainSetting::_RemoveRedisKey(const int& domain_id) {
  std::list<std::string> keys;
  _ComposeRedisKeyList(domain_id, keys);
  // The file is sent only after the keys are gone; if removing one fails, it is not sent.
  return RemoveBackendKeys(keys) < 0 ? -1 : SyncOrLog();
}

int DomainSetting::_UpdateRedisKey(const int& domain_id) {
  std::map<EN_KEYSET, bool> switches;
  std::map<RT_KEYSET, int> values;
  // Both tables are read before a key is written, so a failed read leaves the backend as it was.
  // These getters create missing rows for a local domain, which also notes the domain for the
  // destructor.
  if (GetEnableSettings(domain_id, switches) < 0 || GetRateSettings(domain_id, values) < 0) {
    MAILLOG_ERR("Get usage limit db error");
    return -1;
  }
  if (!WriteKeys(switches_, domain_id, switches) || !WriteKeys(values_, domain_id, values)) {
    MAILLOG_ERR("Update redis key error");
    return -1;
  }
  return SyncOrLog();
}

int DomainSetting::SetAllRedisKey() {
  SmtpConf smtp;
  if (smtp.LoadSettings() < 0) {
    MAILLOG_ERR("Load smtp error");
    return -1;
  }
  // Asked here because _UpdateRedisKey does not ask for itself; the destructor does the same
  // before it mirrors.
  if (!_MayMirror()) return -1;
  for (const auto& [domain_id, name] : smtp.GetMultiDomainMap()) {
    // A domain that fails is logged and the others still get their turn, so 0 does not mean that
    // all were updated.
    if (_UpdateRedisKey(domain_id) < 0) {
      MAILLOG_ERR("Update domain usage info fail domainId: %d", domain_id);
    }
  }
  return 0;
}

int DomainSetting::_GetAllRelativeKeyList(std::list<std::string>& keys) const {
  if (!ClusterIsNormal()) return 0;
  keys.clear();
  std::vector<std::string> names;
  if (!ZARVMailNodeCluster().ls(kVirtualDomainDir, names)) {
    MAILLOG_ERR("List %s redis tree fail", kVirtualDomainDir);
    return -1;
  }
  for (const std::string& name : names) {
    if (HasKeyPrefix(name, switches_) || HasKeyPrefix(name, values_)) keys.push_back(name);
  }
  return 0;
}

// Removes the settings keys of all domains from the backend. The database keeps its rows, from
// which SetAllRedisKey can write the keys again.
int DomainSetting::CleanupRedisKey() {
  std::list<std::string> keys;
  if (_GetAllRelativeKeyList(keys) < 0) {
    MAILLOG_ERR("Get redis tree fail");
    return -1;
  }
  if (RemoveBackendKeys(keys) < 0) {
    MAILLOG_ERR("Clean all relative to domain setting redis key fail");
    return -1;
  }
  return 0;
}

}  // namespace MultipleDomain
