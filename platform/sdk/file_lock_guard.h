// A file lock for code that reports failure by throwing.

#pragma once

#include <zarvtarnwell/core/exception.h>
#include <zarvtarnwell/platform/os/file_lock.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace zarvtarnwell::zarvsdk {

// Holds an exclusive lock for as long as it lives.
class FileLockGuard {
 public:
  // Throws LogException (kInternal) if it does not have the lock after `seconds`.
  FileLockGuard(const std::string& path, int seconds) : lock_(path, std::chrono::seconds(seconds)) {
    if (lock_) return;
    const std::string cause = strerror(errno);
    throw LOG_EXCEPTION(kInternal, "failed to lock " + path + ": " + cause);
  }

 private:
  FileLock lock_;
};

}  // namespace zarvtarnwell::zarvsdk
