#include <zarvtarnwell/platform/os/file_lock.h>

#include <zarvtarnwell/platform/os/error.h>
#include <zarvtarnwell/platform/os/file_replacer.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <thread>

namespace zarvtarnwell {
namespace {

using Clock = std::chrono::steady_clock;

// flock has no time-out, and an alarm is not a library's to set; so a timed wait polls.
constexpr std::chrono::milliseconds kPollInterval{2};

// Waits until `deadline`, or for ever without one.
bool Lock(int fd, int operation, std::optional<Clock::time_point> deadline) {
  if (!deadline) return TEMP_FAILURE_RETRY(flock(fd, operation)) == 0;

  while (flock(fd, operation | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return false;
    if (Clock::now() >= *deadline) {
      errno = ETIMEDOUT;
      return false;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  return true;
}

bool IsUsable(const struct stat& status, uid_t owner) {
  if (!S_ISREG(status.st_mode) || status.st_nlink != 1) return false;
  if (owner == static_cast<uid_t>(-1)) return true;
  return (status.st_uid == 0 || status.st_uid == owner) &&
         (status.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

bool IsNamedBy(const std::string& path, int fd) {
  struct stat named, open;
  return lstat(path.c_str(), &named) == 0 && fstat(fd, &open) == 0 && named.st_dev == open.st_dev &&
         named.st_ino == open.st_ino;
}

}  // namespace

UniqueFd OpenLockFile(const std::string& path, int access, mode_t mode, uid_t owner) {
  // Two steps, because in a sticky directory the kernel may refuse O_CREAT on another user's file,
  // even to root.
  const int flags = access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  UniqueFd file(open(path.c_str(), flags));
  if (!file && errno == ENOENT) {
    file.Reset(open(path.c_str(), flags | O_CREAT | O_EXCL, mode));
    if (file) fchmod(file.get(), mode);  // whatever the umask: other users lock it too
    if (!file && errno == EEXIST) file.Reset(open(path.c_str(), flags));
  }

  struct stat status;
  if (!file || fstat(file.get(), &status) != 0) return UniqueFd();
  if (!IsUsable(status, owner)) {
    errno = EPERM;
    return UniqueFd();
  }
  return file;
}

bool ReplaceStrangersLockFile(const std::string& path, uid_t uid, gid_t gid, mode_t mode) {
  struct stat old;
  if (lstat(path.c_str(), &old) != 0) {
    if (errno == ENOENT) errno = 0;
    return false;
  }
  if (IsUsable(old, uid)) {
    errno = 0;
    return false;
  }
  // Locked before it takes the place, in case it has to give the place back: whoever opens it
  // meanwhile waits, and then finds that the path names another file.
  FileReplacer fresh(path, mode, FileOwner(uid, gid));
  if (!fresh.Finish() || flock(fresh.fd(), LOCK_EX) != 0) return false;
  // Exchanged rather than renamed over, so that a good lock file that has just taken the place is
  // not lost. The discarded file then has the temporary name, which the replacer removes as it
  // goes.
  const std::string discarded = fresh.temp_path();
  if (renameat2(AT_FDCWD, discarded.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE) != 0) {
    return false;
  }
  if (lstat(discarded.c_str(), &old) == 0 && IsUsable(old, uid)) {
    renameat2(AT_FDCWD, discarded.c_str(), AT_FDCWD, path.c_str(), RENAME_EXCHANGE);
    errno = 0;
    return false;
  }
  return true;
}

FileLock::FileLock(const std::string& path, std::chrono::seconds timeout, Kind kind, uid_t owner) {
  std::optional<Clock::time_point> deadline;
  if (timeout.count() >= 0) deadline = Clock::now() + timeout;
  do {
    file_ = OpenLockFile(path, O_RDONLY, owner == static_cast<uid_t>(-1) ? 0644 : 0600, owner);
    if (!file_) {
      WLIBC_ERR_SET(kErrOpen);
      return;
    }
    if (!Lock(file_.get(), kind == kExclusive ? LOCK_EX : LOCK_SH, deadline)) {
      WLIBC_ERR_SET(kErrLock);
      file_.Reset();
      return;
    }
  } while (!IsNamedBy(path, file_.get()));
}

bool FileLock::Unlock() { return !file_ || WLIBCFileUnlockByFile(file_.Release()) != 0; }

}  // namespace zarvtarnwell

int WLIBCFileLockTimeByFile(const std::string& path, bool exclusive, int seconds, int* fd) {
  using zarvtarnwell::FileLock;
  const FileLock::Kind kind = exclusive ? FileLock::kExclusive : FileLock::kShared;
  *fd = FileLock(path, std::chrono::seconds(seconds), kind).Release();
  return *fd >= 0;
}

int WLIBCFileUnlockByFile(int fd) {
  if (fd < 0) {
    WLIBC_ERR_SET(kErrBadParameter);
    return 0;
  }
  // Closing alone would not do: a forked child may share the descriptor.
  zarvtarnwell::UniqueFd file(fd);
  if (flock(fd, LOCK_UN) != 0) {
    WLIBC_ERR_SET(kErrUnlock);
    return 0;
  }
  if (close(file.Release()) != 0) {
    WLIBC_ERR_SET(kErrClose);
    return 0;
  }
  return 1;
}
