// Advisory locks that exclude other threads and other processes of this host alike.
//
// A lock file is never deleted: one process could then hold the old file and another a new one.

#pragma once

#include <zarvtarnwell/platform/os/descriptor.h>

#include <sys/types.h>

#include <chrono>
#include <string>

namespace zarvtarnwell {

// Opens a lock file with `access` (O_RDONLY is enough to lock it), creating it with `mode` if it is
// missing. Lock files live in directories that anybody may write, so anything but a regular file
// with a single name is refused: it may be somebody else's file under a planted link. With an
// `owner`, the lock is the owner's alone, since whoever can open the file can hold it: a file that
// belongs to neither root nor that user, or that group or others may open, is refused (EPERM).
// `mode` then grants nothing to group or others.
UniqueFd OpenLockFile(const std::string& path, int access, mode_t mode,
                      uid_t owner = static_cast<uid_t>(-1));

// In a directory that anybody may write, such as /tmp, anybody can make a lock file before the
// package does, to hold the lock for ever or to keep the package from opening it; and whoever
// opened a lock file while its mode let him keeps it open. This puts an empty lock file of `uid`
// and `gid`, with `mode` (which grants nothing to group or others), in the place of whatever is at
// `path` that OpenLockFile(path, ..., uid) would refuse. A good lock file that has taken that place
// meanwhile stays, and whoever waits for the lock on the discarded file tries again. Removing
// somebody else's file from a sticky directory takes root. Returns whether a file was replaced;
// false with errno 0 if nothing had to be.
bool ReplaceStrangersLockFile(const std::string& path, uid_t uid, gid_t gid, mode_t mode);

// Holds a lock until it is destroyed.
class FileLock {
 public:
  enum Kind { kShared, kExclusive };
  static constexpr std::chrono::seconds kForever{-1};

  // Waits at most `timeout` for the lock. With an `owner`, the lock file must be root's or that
  // user's, and open to nobody else (see OpenLockFile); a missing one is made with mode 0600. The
  // lock is held on the file that `path` names once it is granted: if another file took that place
  // meanwhile, the wait starts again on that one.
  explicit FileLock(const std::string& path, std::chrono::seconds timeout = kForever,
                    Kind kind = kExclusive, uid_t owner = static_cast<uid_t>(-1));
  FileLock(FileLock&&) = default;
  ~FileLock() { Unlock(); }

  // Whether the lock is held. After a failed construction errno says why not (ETIMEDOUT, ...).
  explicit operator bool() const { return static_cast<bool>(file_); }

  // Releases the lock early. False if that failed; true also if it was not held.
  bool Unlock();

  // Hands the lock over as a descriptor for WLIBCFileUnlockByFile; -1 if it is not held.
  int Release() { return file_.Release(); }

 private:
  UniqueFd file_;
};

}  // namespace zarvtarnwell

// Takes a lock, waiting at most `seconds` (negative: for ever). Returns 1 with the descriptor that
// holds it in `*fd`, or 0 with -1 there. Prefer FileLock, which cannot be forgotten.
int WLIBCFileLockTimeByFile(const std::string& path, bool exclusive, int seconds, int* fd);

// Releases a lock and closes its descriptor. Returns 1, or 0 with the platform's error code set.
int WLIBCFileUnlockByFile(int fd);
