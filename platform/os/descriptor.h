// File descriptors: ownership, and reads and writes that do not stop short.

#pragma once

#include <signal.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zarvtarnwell {

// Owns a descriptor. Closing it leaves errno alone, so a failure can be reported after clean-up.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    Reset(other.Release());
    return *this;
  }
  ~UniqueFd() { Reset(); }

  explicit operator bool() const { return fd_ >= 0; }
  int get() const { return fd_; }
  // Hands the descriptor over without closing it.
  int Release() { return std::exchange(fd_, -1); }
  // Closes the descriptor and owns `fd` instead.
  void Reset(int fd = -1);

 private:
  int fd_;
};

// For a scope, writing to a closed pipe or socket fails with EPIPE and raises no signal. Leaves
// errno alone.
class SigpipeGuard {
 public:
  SigpipeGuard();
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;
  ~SigpipeGuard();

 private:
  sigset_t sigpipe_;
  sigset_t previous_;
};

// Writes all of `data`. False, with errno set, if some of it was not written.
bool WriteAll(int fd, std::string_view data);

// Reads to the end of the input. Nothing, with errno set, if a read fails or there are more than
// `limit` bytes (EFBIG).
std::optional<std::string> ReadAll(int fd, size_t limit = std::string::npos);

}  // namespace zarvtarnwell
