#include <zarvtarnwell/cluster/config_store.h>

#include <zarvtarnwell/cluster/tarnwell_cluster.h>
#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/core/privileges.h>
#include <zarvtarnwell/core/utils/text.h>
#include <zarvtarnwell/platform/os/exec.h>
#include <zarvtarnwell/platform/os/file.h>
#include <zarvtarnwell/platform/os/json.h>
#include <zarvtarnwell/platform/package/cluster_keys.h>
#include <zarvtarnwell/platform/package/key_tree.h>
#include <zarvtarnwell/platform/package/paths.h>

#include <curl/curl.h>

#include <algorithm>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "cluster/backend_command.h"
#include "cluster/backend_keys.h"
#include "cluster/store_file.h"
#include "cluster/sync_mark.h"

using namespace zarvtarnwell;
using orvexa::config::KeyTreeStore;
using ZARV::ORVEXA_SERVER::ZARVMailNodeCluster;

const char* grgClusterFailedMaySetKeyList[] = {kMasterBalancerKey, nullptr};

namespace {

// What a MailConfChangeCallback decides. kCatchUp writes the file to what the backend already
// holds: the change is the cluster's, and its services have been marked by whoever made it.
enum Verdict { kRefuse = -1, kNothingToWrite = 0, kWrite = 1, kCatchUp = 2 };

bool IsExempt(const std::string& key) {
  for (const char** exempt = grgClusterFailedMaySetKeyList; *exempt; ++exempt) {
    if (key == *exempt) return true;
  }
  return false;
}

// What the backend holds of a key, or nothing if it could not be asked.
using Held = std::optional<std::optional<std::string>>;

Held HeldByBackend(const std::string& key) {
  constexpr int kMissing = 1;
  std::string value;
  const std::optional<int> status = ReadBackendCommand("get", CompleteKey(key), value);
  if (status == 0) return std::optional(value);
  if (status == kMissing) return std::optional<std::string>();
  return std::nullopt;
}

// The same for a batch, read at one moment by one run of the utility: a save that changes nothing
// costs that run alone.
std::optional<std::map<std::string, std::string>> HeldByBackend(
    const std::map<std::string, std::string>& keyValues) {
  Json::Value names(Json::arrayValue);
  for (const auto& [key, value] : keyValues) names.append(CompleteKey(key));
  std::string output;
  const std::optional<Json::Value> found =
      ReadBackendCommand("get_many", CompactJson(names), output) == 0 ? ParseJson(output)
                                                                      : std::nullopt;
  if (!found || !found->isObject()) return std::nullopt;
  std::map<std::string, std::string> held;
  for (const auto& [key, value] : keyValues) {
    if (const auto text = JsonString(*found, CompleteKey(key))) held[key] = *text;
  }
  return held;
}

// A key that is missing has the empty value.
bool Holds(const std::optional<std::string>& held, const std::string& value, bool remove) {
  return remove ? !held : held.value_or("") == value;
}

bool UpdateBackend(const std::string& key, const std::string& value, bool remove, int ttl) {
  if (remove) {
    if (RunBackendCommand("del", CompleteKey(key))) return true;
    MAILLOG_ERR("Update conf remove key from backed failed [%s]", key.c_str());
  } else {
    if (ZARV::ORVEXA_SERVER::OrvexaServerBACKENDWrap().setKey(key, value, ttl)) return true;
    MAILLOG_ERR("Update conf set key to backed failed [%s]", key.c_str());
  }
  return false;
}

// Reaches this node's dispatcher even when the backend cannot.
void AnnounceToDispatcher(const std::string& key) {
  const std::string tree = KeyTreeStore::instance().treeGet(key);
  const int status = AsRoot([&] {
    return WLIBCExec(kBackendUtility, "sendDisaptcherEvent", "-type", "TREE", "-tree", tree, "-key",
                     key);
  });
  if (status != 0) {
    MAILLOG_ERR("Failed to send notify [%s] [%s] [%s] ret:[%d]", "TREE", tree.c_str(), key.c_str(),
                status);
  }
}

int mailConfSyncCallback(const std::string& key, const std::string& oldValue,
                         const std::string& newValue, bool remove, int ttl, bool sync) {
  const bool exempt = IsExempt(key);
  if (!sync) return oldValue == newValue && !exempt ? kNothingToWrite : kWrite;

  if (!exempt) {
    // Unchanged is what the backend holds, not what this node's copy says: that copy lags behind
    // while the dispatcher is slow or stopped, and a value that matched it would be reported as
    // stored and never be written.
    if (const Held held = HeldByBackend(key); held && Holds(*held, newValue, remove)) {
      return oldValue == newValue ? kNothingToWrite : kCatchUp;
    }
    // Backend first, whatever the health cache says by now: a value that only this node has would
    // be reported as stored, and then be lost to the dispatcher's next copy of the backend.
    return UpdateBackend(key, newValue, remove, ttl) ? kWrite : kRefuse;
  }

  if (ZARVMailNodeCluster::isClusterHealth(true)) UpdateBackend(key, newValue, remove, ttl);
  AnnounceToDispatcher(key);
  return kWrite;
}

// One key of a batch.
struct ConfKeyValParams {
  const std::string& key;
  const std::string& value;
  int ret = -1;
};

void mailConfSetThread(ConfKeyValParams& params) {
  try {
    params.ret = mailConfSet(params.key, params.value, true, 0);
  } catch (const std::exception& error) {
    MAILLOG_ERR("Exception while setting key %s: %s", params.key.c_str(), error.what());
  }
}

// Whether both the backend and this node's copy hold the value, so that a healthy cluster has
// nothing to do for the key.
bool IsUnchanged(const std::string& key, const std::string& value,
                 const std::map<std::string, std::string>& held) {
  if (IsExempt(key)) return false;
  const auto in_backend = held.find(key);
  if ((in_backend == held.end() ? "" : in_backend->second) != value) return false;
  std::string stored;
  if (mailConfGet(key, stored) == 0) return stored == value;
  return value.empty() && !WLIBCFileExist(kStoreDir + toLeagalFileName(key));
}

void SetInParallel(std::vector<ConfKeyValParams>& batch) {
  std::vector<std::jthread> threads;
  for (ConfKeyValParams& params : batch) {
    if (IsExempt(params.key)) continue;
    try {
      threads.emplace_back(mailConfSetThread, std::ref(params));
    } catch (const std::system_error& error) {
      MAILLOG_ERR("Failed to create thread (err=%d)", error.code().value());
    }
  }
  threads.clear();

  // These enter a root section, which would change the ids under the other threads' feet.
  for (ConfKeyValParams& params : batch) {
    if (IsExempt(params.key)) mailConfSetThread(params);
  }
}

// Passwords are settings of their own, or members of settings that are JSON documents.
const char* ValueForLog(const ConfKeyValParams& params) {
  const auto names_password = [](const std::string& text) {
    return text.find("password") != std::string::npos;
  };
  return names_password(params.key) || names_password(params.value) ? "(hidden)"
                                                                    : params.value.c_str();
}

}  // namespace

int dumpMailConfToFile(const std::string& fileName, const std::string& key,
                       const std::string& value, bool remove, bool useKeyTree,
                       const std::string& dir, int ttl, bool sync,
                       MailConfChangeCallback callback) {
  StoreFile file(dir, fileName);
  if (!file) return -1;

  const std::string member = useKeyTree ? CompleteKey(key) : key;
  int verdict = kWrite;
  if (callback) {
    verdict = callback(key, file.Get(member).value_or(""), value, remove, ttl, sync);
    if (verdict <= kNothingToWrite) return verdict < kNothingToWrite ? -1 : 0;
  }
  const int result = file.Put(member, remove ? std::nullopt : std::optional(value));
  if (result > 0 && verdict != kCatchUp) MarkServices(key);
  return result;
}

int mailConfSet(const std::string& key, const std::string& value, bool sync, int ttl) {
  if (sync && !IsExempt(key) && !ZARVMailNodeCluster::isClusterHealth(true) &&
      !ZARVMailNodeCluster::isClusterHealth(false)) {
    MAILLOG_ERR("cluster not health %d", ZARVMailNodeCluster::isClusterHealth(true));
    return -1;
  }
  const std::string fileName = toLeagalFileName(key);
  if (dumpMailConfToFile(fileName, key, value, /*remove=*/false, /*useKeyTree=*/true, kStoreDir,
                         ttl, sync, mailConfSyncCallback) < 0) {
    MAILLOG_ERR("Failed to dumpMailConfToFile fileName: %s", fileName.c_str());
    return -1;
  }
  return 0;
}

int mailConfSet(const std::map<std::string, std::string>& keyValues) {
  // A settings class saves all of its keys when one has changed. The others need no thread.
  const bool healthy = !keyValues.empty() && ZARVMailNodeCluster::isClusterHealth(true);
  const auto held = healthy ? HeldByBackend(keyValues) : std::nullopt;
  std::vector<ConfKeyValParams> batch;
  for (const auto& [key, value] : keyValues) {
    if (!held || !IsUnchanged(key, value, *held)) batch.push_back({key, value});
  }
  if (batch.empty()) return 0;

  if (curl_global_init(CURL_GLOBAL_ALL) != CURLE_OK) {
    MAILLOG_ERR("Failed to init global curl");
    return -1;
  }
  SetInParallel(batch);
  curl_global_cleanup();

  int result = 0;
  for (const ConfKeyValParams& params : batch) {
    if (params.ret >= 0) continue;
    MAILLOG_ERR("Failed to set key %s, val: %s", params.key.c_str(), ValueForLog(params));
    result = -1;
  }
  return result;
}

int mailConfSet_c(const char* key, const char* value) {
  return key && value ? mailConfSet(key, value, true, 0) : -1;
}

bool mailConfCheckKeyValue(const char* key, const char* value) {
  std::string stored;
  if (mailConfGet(key, stored) < 0) {
    MAILLOG_ERR("Failed to mailConfGet() key '%s'", key);
    return false;
  }
  return stored == value;
}

int aliveServiceGet(const std::string& service, std::string& out) {
  std::map<std::string, ZARV::ORVEXA_SERVER::ServStatus> status;
  if (!ZARVMailNodeCluster().getService(service, status)) {
    MAILLOG_ERR("Failed to getService [%s]", service.c_str());
    return -1;
  }
  std::vector<std::string> alive;
  for (const auto& [ip, state] : status) {
    if (state == ZARV::ORVEXA_SERVER::kServAlive) alive.push_back(ip);
  }
  out = StringJoin(alive, " ");
  return 0;
}

int checkAAStructure() {
  std::vector<std::string> ips;
  ZARVMailNodeCluster().listPeersIP(ips);
  const auto known = std::ranges::count_if(ips, [](const std::string& ip) { return !ip.empty(); });
  if (known == 0) {
    MAILLOG_ERR("Wrong id size %zu", ips.size());
    return -1;
  }
  return known > 1 ? 1 : 0;
}
