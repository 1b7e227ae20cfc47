// The lock of one pushed key, for all nodes.
//
// The backend knows only which node holds a lock. Left by a killed process, it would stop every
// change of its key until it runs out, a quarter of an hour later. So a process leaves a claim on
// its own node before it asks for a lock, and takes that away after the release; for as long, it
// shares a file lock with the node's other claimants. When nobody has that file lock, every claim
// is a dead process's.

#pragma once

#include <zarvtarnwell/cluster/backendWrapper.h>
#include <zarvtarnwell/platform/os/file_lock.h>

#include <optional>
#include <string>

namespace zarvtarnwell::file_push {

// Holds a lock of the backend until it is destroyed.
class PushLock {
 public:
  using Client = ZARV::ORVEXA_SERVER::OrvexaServerBACKENDWrap;

  // Attempts, a second apart. Somebody waits for a caller's answer; nobody waits for a worker's.
  static constexpr int kCallerAttempts = 5;
  static constexpr int kWorkerAttempts = 120;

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

  Client& backend_;
  std::string name_;
  std::string claim_;                 // its path
  std::optional<FileLock> claimant_;  // set while the lock is held
};

}  // namespace zarvtarnwell::file_push
