// The cluster's health and status, and the state of its dispatchers.

#include <zarvtarnwell/cluster/config_store.h>
#include <zarvtarnwell/cluster/tarnwell_cluster.h>
#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/platform/os/exec.h>
#include <zarvtarnwell/platform/os/json.h>
#include <zarvtarnwell/platform/package/cluster_keys.h>
#include <zarvtarnwell/platform/package/paths.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <thread>

using namespace std::chrono_literals;
using namespace zarvtarnwell;

namespace ZARV::ORVEXA_SERVER {
namespace {

// Tells whether the cluster is healthy and uses shared keys to follow and steer its dispatchers.
// An uncached isClusterHealth runs the cluster script and leaves the answer in a status file,
// which cached calls read instead. Cluster status, sync marks, heartbeat answers and the
// suspension each have a key or directory of their own, and the absence of one carries meaning
// too.
constexpr int kPollsPerHeartbeat = 5;

}  // namespace

// A cached answer is as old as the last uncached call, and a file that cannot be loaded counts as
// unhealthy.
bool ZARVMailNodeCluster::isClusterHealth(bool useCache) {
  if (useCache) {
    Json::Value cache;
    if (loadMailJsonFromFile(kHealthKey, cache, kServiceStatusDir) < 0) {
      MAILLOG_ERR("Failed to load file [%s%s]", kServiceStatusDir, kHealthKey);
      return false;
    }
    return JsonString(cache, kHealthKey) == "yes";
  }
  const bool healthy = WLIBCExec(kClusterScript, "status") == 0;
  dumpMailConfToFile(kHealthKey, kHealthKey, healthy ? "yes" : "no", /*remove=*/false,
                     /*useKeyTree=*/false, kServiceStatusDir, 0, /*sync=*/false, nullptr);
  return healthy;
}

bool ZARVMailNodeCluster::waitClusterHealth(int times) {
  for (int attempt = 0; attempt < times; ++attempt) {
    if (isClusterHealth(false)) return true;
    MAILLOG_ERR("Wait for cluster health [%d]...", attempt + 1);
    // The pause follows the last failed attempt as well: 10 attempts take at least 30 seconds
    // before the wait gives up.
    std::this_thread::sleep_for(3s);
  }
  MAILLOG_ERR("Failed to create cluster due to it cannot be health in time [%d]", times);
  return false;
}

ClusterStatus ZARVMailNodeCluster::getClusterStatus() {
  if (!isClusterHealth(false)) return kClusterUnhealthy;
  // Normal is stored as the absence of the key, which is why setClusterStatus removes it for that
  // state.
  if (!exist(kClusterStatusKey)) return kClusterNormal;
  std::string status;
  if (!getKey(kClusterStatusKey, status, true)) {
    MAILLOG_ERR("Failed to get cluster staus key so though cluster is unhealth!!!!");
    return kClusterUnhealthy;
  }
  return static_cast<ClusterStatus>(strtol(status.c_str(), nullptr, 10));
}

void ZARVMailNodeCluster::setClusterStatus(ClusterStatus status) {
  if (status == kClusterNormal) {
    removeKey(kClusterStatusKey);
  } else if (mailConfSet(kClusterStatusKey, std::to_string(status), true, 0) < 0) {
    MAILLOG_ERR("failed to set cluster status");
  }
}

bool ZARVMailNodeCluster::isClusterSyncing() {
  if (!exist(kSyncMarkDir)) return false;
  std::vector<std::string> marks;
  if (!ls(kSyncMarkDir, marks)) MAILLOG_ERR("Failed to Ls(%s)", kSyncMarkDir);
  return !marks.empty();
}

bool ZARVMailNodeCluster::waitCallbackReady(int timeout, unsigned long expected) {
  if (expected == 0) expected = getPeersNum();
  // Answers to an earlier trigger would be counted as new ones, so they are removed before the
  // first trigger.
  removeDir(kHeartbeatDir);

  // Each trigger counts as a second, and so does each poll.
  for (long spent = 0; spent < timeout; ++spent) {
    if (!setKey(kHeartbeatTriggerKey, "test", 0)) {
      MAILLOG_ERR("Failed to set callback check key");
      continue;
    }
    // A round costs 6: five polls and the trigger. A timeout of 60 thus allows 10 rounds with 50
    // seconds of sleep, and a round once begun is finished even if it passes the timeout.
    for (int poll = 0; poll < kPollsPerHeartbeat; ++poll, ++spent) {
      std::this_thread::sleep_for(1s);
      std::vector<std::string> answers;
      if (!ls(kHeartbeatDir, answers)) MAILLOG_ERR("list keys failed");
      // The count must match exactly; more answers than expected do not end the wait either.
      if (answers.size() == expected) return true;
    }
  }
  MAILLOG_ERR("Callback is not ready in timeout [%d]", timeout);
  return false;
}

// Stores the time at which the suspension ends, or 0 if `seconds` is not positive or the clock
// cannot be read.
void ZARVMailNodeCluster::suspendMailEventDispatcher(long seconds) {
  long until = 0;
  if (seconds > 0) {
    if (const time_t now = time(nullptr); now < 0) {
      MAILLOG_ERR("Failed to get current time, so suspend time is set to default value");
    } else {
      // Capping the sum keeps it from overflowing: with `seconds` at LONG_MAX, `until` becomes
      // exactly LONG_MAX.
      until = now + std::min(seconds, LONG_MAX - now);
    }
  }
  if (!setKey(kSuspendKey, std::to_string(until), 0)) {
    MAILLOG_ERR("Failed to set key [%s] to suspendMailEventDispatcher", kSuspendKey);
  }
}

void ZARVMailNodeCluster::unSuspendMailEventDispatcher() {
  // A missing key means there is nothing to resume, which is no error.
  if (exist(kSuspendKey) && !removeKey(kSuspendKey)) {
    MAILLOG_ERR("Failed to rm key [%s] to unSuspendMailEventDispatcher", kSuspendKey);
  }
}

// True means that the key exists, not that its time is still ahead: `until` is not compared with
// the clock here. A key that cannot be read is reported as no suspension.
bool ZARVMailNodeCluster::isSuspendMailEventDispatcher(long& until) {
  until = 0;
  if (!exist(kSuspendKey)) return false;
  std::string value;
  if (!getKey(kSuspendKey, value, true)) {
    MAILLOG_ERR("Failed to get suspend key");
    return false;
  }
  until = strtol(value.c_str(), nullptr, 10);
  return true;
}

}  // namespace ZARV::ORVEXA_SERVER
