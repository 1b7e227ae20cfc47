#include <zarvtarnwell/platform/os/descriptor.h>

#include <unistd.h>

#include <cerrno>

namespace zarvtarnwell {

void UniqueFd::Reset(int fd) {
  if (fd_ >= 0) {
    const int saved_errno = errno;
    close(fd_);
    errno = saved_errno;
  }
  fd_ = fd;
}

// The signal's disposition is the caller's, so it is held back for this thread only and taken off
// the queue before the mask is restored.
SigpipeGuard::SigpipeGuard() {
  sigemptyset(&sigpipe_);
  sigaddset(&sigpipe_, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &sigpipe_, &previous_);
}

SigpipeGuard::~SigpipeGuard() {
  const int saved_errno = errno;
  const timespec no_wait = {};
  sigtimedwait(&sigpipe_, nullptr, &no_wait);
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  errno = saved_errno;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = TEMP_FAILURE_RETRY(write(fd, data.data(), data.size()));
    if (written < 0) return false;
    data.remove_prefix(written);
  }
  return true;
}

std::optional<std::string> ReadAll(int fd, size_t limit) {
  std::string content;
  char buffer[32 * 1024];
  while (content.size() <= limit) {
    const ssize_t got = TEMP_FAILURE_RETRY(read(fd, buffer, sizeof buffer));
    if (got < 0) return std::nullopt;
    if (got == 0) return content;
    content.append(buffer, got);
  }
  errno = EFBIG;
  return std::nullopt;
}

}  // namespace zarvtarnwell
