#include "cluster/file_push/push_lock.h"

#include <zarvtarnwell/cluster/tarnwell_cluster.h>
#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/platform/os/file.h>
#include <zarvtarnwell/platform/os/file_replacer.h>
#include <zarvtarnwell/platform/os/random.h>

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <set>
#include <thread>
#include <vector>

#include "cluster/backend_command.h"
#include "cluster/backend_keys.h"
#include "cluster/file_push/common.h"

namespace zarvtarnwell::file_push {
namespace {

using namespace std::chrono_literals;
using ZARV::ORVEXA_SERVER::ZARVMailNodeCluster;

// Each file here holds the name of a lock.
constexpr char kClaimDir[] = "/run/lock/orvexa_server/push_claims/";
constexpr char kClaimantsLock[] = "/run/lock/orvexa_server/push_claims.lock";

// The request for a lock is made by a child, which may outlive the claimant. So a claim without a
// lock is not given up at once.
bool IsOutdated(const std::string& claim) {
  constexpr time_t kSeconds = 60;
  struct stat status;
  return lstat(claim.c_str(), &status) == 0 && time(nullptr) - status.st_mtime > kSeconds;
}

// The exit status of the backend utility: 0 released, 1 held by another node or by none.
int ReleaseIfThisNodeHolds(const std::string& name) {
  return BackendCommandStatus("del_if_held", LockKey(name), ZARVMailNodeCluster::getHostID(), "0");
}

bool EndIfThisNodeHolds(PushLock::Client& backend, const std::string& name) {
  std::string holder;
  if (!backend.getKey(LockKey(name), holder, /*linear=*/true) ||
      holder != ZARVMailNodeCluster::getHostID()) {
    return false;
  }
  MAILLOG(LOG_WARNING, "Releasing lock [%s], whose holder is gone", name.c_str());
  return ReleaseIfThisNodeHolds(name) == 0;
}

// The locks that PushLocks of this thread hold.
thread_local std::set<std::string> t_held;

}  // namespace

void PushLock::EndAbandoned(Client& backend) {
  const FileLock alone(kClaimantsLock, 0s);
  if (!alone) return;
  std::vector<std::string> files;
  WLIBCFileEnumDir(kClaimDir, "", files, kEnumFiles);
  for (const std::string& file : files) {
    const std::string claim = kClaimDir + file;
    const std::optional<std::string> name = ReadRegularFile(claim, Links::kRefuse);
    if (!name || EndIfThisNodeHolds(backend, *name) || IsOutdated(claim)) unlink(claim.c_str());
  }
}

PushLock::PushLock(Client& backend, const std::string& name, int attempts)
    : backend_(backend), name_(name), claim_(kClaimDir + SecureRandomString(12)) {
  nested_ = t_held.contains(name_);
  if (nested_ || TryOnce() || attempts == 1) return;
  constexpr unsigned long kMarkSeconds = 10;
  const bool marked = backend_.acquireLock(WaiterMark(name_), kMarkSeconds);
  for (int attempt = 1; attempt < attempts && !claimant_; ++attempt) {
    EndAbandoned(backend_);
    std::this_thread::sleep_for(1s);
    TryOnce();
  }
  if (marked) backend_.releaseLock(WaiterMark(name_));
}

PushLock::~PushLock() {
  if (!claimant_) return;
  t_held.erase(name_);
  {
    const std::lock_guard guard(mutex_);
    releasing_ = true;
  }
  released_.notify_one();
  renewer_.join();
  // If the backend cannot be reached, the claim sees to another try. A lock that has run out may
  // have another holder by now, who keeps it.
  const int released = ReleaseIfThisNodeHolds(name_);
  if (released == 0 || released == 1) unlink(claim_.c_str());
}

bool PushLock::Check(const std::string& key) const {
  if (!claimant_ && !nested_) MAILLOG_ERR("Failed to got lock of key %s", key.c_str());
  return claimant_ || nested_;
}

bool PushLock::TryOnce() {
  FileLock claimant(kClaimantsLock, 1s, FileLock::kShared);
  if (!claimant) return false;
  // The lock works without a claim too; it only outlives us for longer.
  ReplaceFile(claim_, name_, 0644);
  if (!backend_.acquireLock(name_, kLeaseSeconds)) {
    unlink(claim_.c_str());
    return false;
  }
  claimant_.emplace(std::move(claimant));
  t_held.insert(name_);
  renewer_ = std::thread(&PushLock::Renew, this);
  return true;
}

void PushLock::Renew() {
  const std::string key = LockKey(name_);
  const std::string holder = ZARVMailNodeCluster::getHostID();
  std::unique_lock guard(mutex_);
  while (!released_.wait_for(guard, std::chrono::seconds(kLeaseSeconds / 3),
                             [&] { return releasing_; })) {
    guard.unlock();
    const int renewed = BackendCommandStatus("renew", key, holder, std::to_string(kLeaseSeconds));
    guard.lock();
    // Once it has run out, somebody else may hold it: this holder has no claim left to renew.
    if (renewed == 1) {
      MAILLOG_ERR("Lost lock [%s], which ran out before it was renewed", name_.c_str());
      return;
    }
  }
}

}  // namespace zarvtarnwell::file_push
