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

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t written = TEMP_FAILURE_RETRY(write(fd, data.data(), data.size()));
    if (written < 0) return false;
    data.remove_prefix(written);
  }
  return true;
}

std::optional<std::string> ReadAll(int fd) {
  std::string content;
  char buffer[32 * 1024];
  for (;;) {
    const ssize_t got = TEMP_FAILURE_RETRY(read(fd, buffer, sizeof buffer));
    if (got < 0) return std::nullopt;
    if (got == 0) return content;
    content.append(buffer, got);
  }
}

}  // namespace zarvtarnwell
