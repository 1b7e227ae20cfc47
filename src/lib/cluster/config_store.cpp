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
#include <functional>
#include <map>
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
// holds: the change is the cluster's, and whoever made it has marked its services on the others.
enum Verdict { kRefuse = -1, kNothingToWrite = 0, kWrite = 1, kCatchUp = 2 };

bool IsExempt(const std::string& key) {
  for (const char** exempt = grgClusterFailedMaySetKeyList; *exempt; ++exempt) {
    if (key == *exempt) return true;
  }
  return false;
}

// What the backend holds of a key, or nothing if it was not asked.
using Held = std::optional<std::optional<std::string>>;

// What the backend holds of each key of a batch that is not exempt, read at one moment by one run
// of the utility: a save costs that run and no other read. Nothing if it could not be asked.
using HeldMany = std::map<std::string, std::optional<std::string>>;

// When every key holds its value already, the run has made sure of the replicas too, as a write
// would have. Otherwise it has not, and needs not: each key that does not hold its value is
// written, and the replicas' wait for that write covers every write made before it, those that
// made the values that the other keys hold included.
std::optional<HeldMany> HeldByBackend(const std::map<std::string, std::string>& keyValues) {
  Json::Value wanted(Json::objectValue);
  for (const auto& [key, value] : keyValues) {
    if (!IsExempt(key)) wanted[CompleteKey(key)] = value;
  }
  std::string output;
  const std::optional<int> status = ReadBackendCommand("held_many", CompactJson(wanted), output);
  constexpr int kNotAllHeld = 1;
  const std::optional<Json::Value> found =
      status == 0 || status == kNotAllHeld ? ParseJson(output) : std::nullopt;
  if (!found || !found->isObject()) return std::nullopt;
  HeldMany held;
  for (const auto& [key, value] : keyValues) {
    if (!IsExempt(key)) held[key] = JsonString(*found, CompleteKey(key));
  }
  return held;
}

// Whether what a batch's read found is `value`: a missing key has the empty one, as it has for the
// utility's set_if_changed.
bool Holds(const Held& held, const std::string& value) {
  return held && held->value_or("") == value;
}

// The one place that decides whether a write of a key that is not exempt is unchanged: the
// backend holds the value, not merely this node's copy, which lags behind while the dispatcher is
// slow or stopped; a value that matched the copy alone would be reported as stored and never be
// written. `stored` is this node's copy.
Verdict Decide(bool backendHolds, const std::string& stored, const std::string& value) {
  if (!backendHolds) return kWrite;
  return stored == value ? kNothingToWrite : kCatchUp;
}

// Writes a key unless the backend holds the value already, in one run of the utility, which waits
// for the replicas only when it wrote. Returns whether the backend held it, or nothing if the
// write failed.
std::optional<bool> WriteUnlessHeld(const std::string& key, const std::string& value, int ttl) {
  constexpr int kHeldAlready = 1;
  const int status =
      BackendCommandStatus("set_if_changed", CompleteKey(key), value, std::to_string(ttl));
  if (status == 0 || status == kHeldAlready) return status == kHeldAlready;
  MAILLOG_ERR("Update conf set key to backed failed [%s]", key.c_str());
  return std::nullopt;
}

// An exempt key is written whether or not the backend holds the value.
void UpdateBackend(const std::string& key, const std::string& value, int ttl) {
  if (ZARV::ORVEXA_SERVER::OrvexaServerBACKENDWrap().setKey(key, value, ttl)) return;
  MAILLOG_ERR("Update conf set key to backed failed [%s]", key.c_str());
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

// What a write to the backend and this node's copy does, decided while the copy is locked.
// `held` is what a batch's read found of the key, if it was read.
int SyncVerdict(const std::string& key, const std::string& oldValue, const std::string& newValue,
                int ttl, bool sync, const Held& held) {
  const bool exempt = IsExempt(key);
  if (!sync) return oldValue == newValue && !exempt ? kNothingToWrite : kWrite;

  if (!exempt) {
    // Backend first, whatever the health cache says by now: a value that only this node has would
    // be reported as stored, and then be lost to the dispatcher's next copy of the backend. A read
    // that found the value already spares the write.
    const std::optional<bool> holds =
        Holds(held, newValue) ? std::optional(true) : WriteUnlessHeld(key, newValue, ttl);
    return holds ? Decide(*holds, oldValue, newValue) : kRefuse;
  }

  if (ZARVMailNodeCluster::isClusterHealth(true)) UpdateBackend(key, newValue, ttl);
  AnnounceToDispatcher(key);
  return kWrite;
}

// Sets or removes one member under its file's lock, as `decide` says given the member's value
// (empty if it is missing), and marks the key's services after a change of its own. Returns 1 if
// the file was written, 0 if there was nothing to write, or -1 with the file as it was.
int DumpToFile(const std::string& fileName, const std::string& key, const std::string& value,
               bool remove, bool useKeyTree, const std::string& dir,
               const std::function<int(const std::string& oldValue)>& decide) {
  StoreFile file(dir, fileName);
  if (!file) return -1;

  const std::string member = useKeyTree ? CompleteKey(key) : key;
  const int verdict = decide(file.Get(member).value_or(""));
  if (verdict <= kNothingToWrite) return verdict < kNothingToWrite ? -1 : 0;
  const int result = file.Put(member, remove ? std::nullopt : std::optional(value));
  // The marks that the change set for this node may have expired while its copy was behind, and
  // its dispatcher reloads only for what its own copy changes: without a mark of its own, this
  // node's services would go on with the old value.
  if (result > 0) MarkServices(key, /*ownOnly=*/verdict == kCatchUp);
  return result;
}

// mailConfSet, with what a batch's read found of the key in `held`.
int SetKey(const std::string& key, const std::string& value, bool sync, int ttl, const Held& held) {
  if (sync && !IsExempt(key) && !ZARVMailNodeCluster::isClusterHealth(true) &&
      !ZARVMailNodeCluster::isClusterHealth(false)) {
    MAILLOG_ERR("cluster not health %d", ZARVMailNodeCluster::isClusterHealth(true));
    return -1;
  }
  const std::string fileName = toLeagalFileName(key);
  const auto decide = [&](const std::string& oldValue) {
    return SyncVerdict(key, oldValue, value, ttl, sync, held);
  };
  if (DumpToFile(fileName, key, value, /*remove=*/false, /*useKeyTree=*/true, kStoreDir, decide) <
      0) {
    MAILLOG_ERR("Failed to dumpMailConfToFile fileName: %s", fileName.c_str());
    return -1;
  }
  return 0;
}

// One key of a batch, and what the batch's read found of it.
struct ConfKeyValParams {
  const std::string& key;
  const std::string& value;
  Held held;
  int ret = -1;
};

void mailConfSetThread(ConfKeyValParams& params) {
  try {
    params.ret = SetKey(params.key, params.value, /*sync=*/true, /*ttl=*/0, params.held);
  } catch (const std::exception& error) {
    MAILLOG_ERR("Exception while setting key %s: %s", params.key.c_str(), error.what());
  }
}

// Whether a key of a batch has nothing to write, as its write would find under the file's lock.
// This node's copy is read without that lock: a missing key is empty, and a copy that cannot be
// read is left to the write to report.
bool IsUnchanged(const std::string& key, const std::string& value, const Held& held) {
  if (IsExempt(key)) return false;
  std::string stored;
  if (mailConfGet(key, stored) < 0 && WLIBCFileExist(kStoreDir + toLeagalFileName(key))) {
    return false;
  }
  return Decide(Holds(held, value), stored, value) == kNothingToWrite;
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
  return DumpToFile(fileName, key, value, remove, useKeyTree, dir,
                    [&](const std::string& oldValue) {
                      return callback ? callback(key, oldValue, value, remove, ttl, sync) : kWrite;
                    });
}

int mailConfSet(const std::string& key, const std::string& value, bool sync, int ttl) {
  return SetKey(key, value, sync, ttl, /*held=*/std::nullopt);
}

int mailConfSet(const std::map<std::string, std::string>& keyValues) {
  // A settings class saves all of its keys when one has changed. The others need no thread.
  const bool healthy = !keyValues.empty() && ZARVMailNodeCluster::isClusterHealth(true);
  const auto held = healthy ? HeldByBackend(keyValues) : std::nullopt;
  std::vector<ConfKeyValParams> batch;
  for (const auto& [key, value] : keyValues) {
    const Held in_backend = held && held->contains(key) ? Held(held->at(key)) : std::nullopt;
    if (!IsUnchanged(key, value, in_backend)) batch.push_back({key, value, in_backend});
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
