// Locks and task queues.

#include <zarvtarnwell/cluster/tarnwell_cluster.h>
#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/platform/package/cluster_keys.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "cluster/backend_command.h"
#include "cluster/backend_keys.h"

using namespace zarvtarnwell;

namespace ZARV::ORVEXA_SERVER {
namespace {

// The type's value is the index, so the words must stay in the order of the enum. A type outside
// the range gives an empty word.
std::string TypeWord(TASK_TYPE type) {
  constexpr const char* kWords[] = {"TREE", "KEY", "SERVICE", "FILE"};
  return type >= TASK_TREE && type <= TASK_FILE ? kWords[type] : "";
}

}  // namespace

std::string composeFullQueueKeyPrefix(const std::string& server) {
  return kTaskQueueDir + ("/" + server);
}

// For "/etc/hosts" the key is "sync_file-_etc_hosts", a single level without slashes.
std::string composeCustomSyncFileKey(const std::string& path) {
  std::string key = "sync_file-" + path;
  std::ranges::replace(key, '/', '_');
  return key;
}

// The lock is a key whose value is this node's host ID. False covers any failure of the command,
// not just a lock that somebody else holds.
bool OrvexaServerBACKENDWrap::acquireLock(const std::string& name, unsigned long ttl) {
  return RunBackendCommand("create", LockKey(name), ZARVMailNodeCluster::getHostID(),
                           std::to_string(ttl));
}

bool OrvexaServerBACKENDWrap::releaseLock(const std::string& name) {
  return RunBackendCommand("del", LockKey(name));
}

// Every failed try is followed by a second's sleep, the last one included: with 3 tries, false
// comes after at least 3 seconds. With `tries` at 0 or below it comes at once.
bool OrvexaServerBACKENDWrap::getUploadKeyLock(const std::string& name, int tries) {
  for (int attempt = 0; attempt < tries; ++attempt) {
    if (acquireLock(name, kUploadLockSeconds)) return true;
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  return false;
}

// A lookup that fails also gives false, so false does not prove that the task is absent.
bool OrvexaServerBACKENDWrap::taskExist(const std::string& server, const std::string& taskName) {
  return exist(TaskKey(server, taskName));
}

bool OrvexaServerBACKENDWrap::taskAdd(const std::string& server, const std::string& taskName,
                                      const std::string& key, TASK_TYPE type,
                                      const std::string& tree) {
  const std::string entry = TaskKey(server, taskName);
  // A TASK_KEY task for key "k" without a tree is stored as "KEY||k".
  if (setKey(entry, TypeWord(type) + "|" + tree + "|" + key, 0)) return true;
  MAILLOG_ERR("Failed to set key %s", entry.c_str());
  return false;
}

}  // namespace ZARV::ORVEXA_SERVER

// Turns the bool into 0 for success and -1 for failure, which a null name gives as well.
int mailClusterLockAcquire_c(const char* name, unsigned long ttl) {
  return name && ZARV::ORVEXA_SERVER::OrvexaServerBACKENDWrap().acquireLock(name, ttl) ? 0 : -1;
}

int mailClusterLockRelease_c(const char* name) {
  return name && ZARV::ORVEXA_SERVER::OrvexaServerBACKENDWrap().releaseLock(name) ? 0 : -1;
}
