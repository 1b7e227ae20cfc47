#include <zarvtarnwell/platform/os/file_lock.h>

#include <zarvtarnwell/platform/os/error.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace zarvtarnwell {
namespace {

// flock has no time-out, and an alarm is not a library's to set; so a timed wait polls.
constexpr std::chrono::milliseconds kPollInterval{2};

bool Lock(int fd, int operation, std::chrono::seconds timeout) {
  if (timeout.count() < 0) return TEMP_FAILURE_RETRY(flock(fd, operation)) == 0;

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (flock(fd, operation | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK) return false;
    if (std::chrono::steady_clock::now() >= deadline) {
      errno = ETIMEDOUT;
      return false;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  return true;
}

}  // namespace

UniqueFd OpenLockFile(const std::string& path, int access, mode_t mode) {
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
  if (!S_ISREG(status.st_mode) || status.st_nlink != 1) {
    errno = EPERM;
    return UniqueFd();
  }
  return file;
}

FileLock::FileLock(const std::string& path, std::chrono::seconds timeout, Kind kind)
    : file_(OpenLockFile(path, O_RDONLY, 0644)) {
  if (!file_) {
    WLIBC_ERR_SET(kErrOpen);
  } else if (!Lock(file_.get(), kind == kExclusive ? LOCK_EX : LOCK_SH, timeout)) {
    WLIBC_ERR_SET(kErrLock);
    file_.Reset();
  }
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
