// The lock of one pushed key, for all nodes.
//
// The backend knows only which node holds a lock. So a lock is a lease: it runs out within
// kLeaseSeconds unless its holder renews it, which it does for as long as it holds it. A node that
// is cut off, loses power or is rebooted thus stops no change of the key for longer than that.
//
// On its own node a killed holder is noticed sooner. A process leaves a claim on its own node
// before it asks for a lock, and takes that away after the release; for as long, it shares a file
// lock with the node's other claimants. When nobody has that file lock, every claim is a dead
// process's.

#pragma once

#include <zarvtarnwell/cluster/backendWrapper.h>
#include <zarvtarnwell/platform/os/file_lock.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace zarvtarnwell::file_push {

// Holds a lock of the backend until it is destroyed. A thread that holds it already gets it again
// at once, and keeps it until its first PushLock goes: a change that holds a key's lock may have
// to ask another node for its copy of the file, which is a push of the key.
class PushLock {
 public:
  using Client = ZARV::ORVEXA_SERVER::OrvexaServerBACKENDWrap;

  // Attempts, a second apart. Somebody waits for a caller's answer; nobody waits for a worker's.
  static constexpr int kCallerAttempts = 5;
  static constexpr int kWorkerAttempts = 120;

  // How long a lock outlives the last renewal of its holder, which renews it a third of that apart.
  static constexpr unsigned long kLeaseSeconds = 30;

  // Ends the locks that processes of this node have left behind. Does nothing while a living one
  // holds a PushLock.
  static void EndAbandoned(Client& backend);

  PushLock(Client& backend, const std::string& name, int attempts);
  PushLock(const PushLock&) = delete;
  PushLock& operator=(const PushLock&) = delete;
  ~PushLock();

  // Whether the lock is held. If not, that is logged as a failure for `key`.
  bool Check(const std::string& key) const;

 private:
  bool TryOnce();
  void Renew();

  Client& backend_;
  std::string name_;
  std::string claim_;                 // its path
  std::optional<FileLock> claimant_;  // set while the lock is held
  bool nested_ = false;               // held by another PushLock of this thread

  std::mutex mutex_;
  std::condition_variable released_;
  bool releasing_ = false;  // guarded by mutex_
  std::thread renewer_;     // runs while the lock is held
};

}  // namespace zarvtarnwell::file_push
