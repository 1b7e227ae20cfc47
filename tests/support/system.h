// Small tools for the sandbox's own use of system calls.

#pragma once

#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

namespace sandbox {

// Passes a system call's result on, or throws if it is negative.
template <typename Result>
Result Must(Result result, const std::string& what) {
  if (result < 0) throw std::system_error(errno, std::generic_category(), what);
  return result;
}

// Owns a file descriptor.
class Descriptor {
 public:
  Descriptor(int fd, const std::string& what) : fd_(Must(fd, what)) {}
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }

  int get() const { return fd_; }
  // A name under which this process can open the file anew.
  std::string path() const { return "/proc/self/fd/" + std::to_string(fd_); }

 private:
  int fd_;
};

// A file without a name. It stands in for a pipe: it never fills up, and a daemon that keeps it
// open holds nobody up.
class MemoryFile : public Descriptor {
 public:
  MemoryFile();
  std::string Content() const;
};

// Waits for a child. Returns its exit status, or 128 plus the signal that ended it.
int WaitFor(pid_t child);

}  // namespace sandbox
