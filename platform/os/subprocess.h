// The one place that starts programs.
//
// A program is started by path with an argument vector; no shell ever reads an argument. It runs
// wholly as the caller's effective user and group, with the caller's environment and standard
// error, default signal handling, and no other descriptor: a lock that the caller holds must not
// live on in a daemon that a script starts. Standard input and output are /dev/null unless piped,
// because a request handler's own are its client's. All of this may be used from many threads.

#pragma once

#include <zarvtarnwell/platform/os/descriptor.h>

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zarvtarnwell {

// A program's path followed by its arguments.
using Argv = std::vector<std::string>;

// A running program. Destroying it closes the pipes and waits, so no zombie is left.
class Subprocess {
 public:
  struct Options {
    bool pipe_input = false;
    bool pipe_output = false;
    // For a program that is expected to fail, and would complain to the caller's user.
    bool discard_errors = false;
    // "NAME=value" entries that take precedence over the caller's environment.
    std::vector<std::string> environment = {};
  };

  // Null, with errno set, if the program could not be started. An argument that holds a zero byte
  // is refused (EINVAL) rather than cut.
  static std::unique_ptr<Subprocess> Start(const Argv& argv, const Options& options);

  Subprocess(const Subprocess&) = delete;
  Subprocess& operator=(const Subprocess&) = delete;
  ~Subprocess() { Wait(); }

  // Sends `data` to the program's input. If the program has closed it, the result is false with
  // errno EPIPE and no signal is raised.
  bool Write(std::string_view data);

  // Closes the program's input and appends all of its output to `output`. With both pipes in use,
  // write no more than a pipe holds (64 KiB) before reading.
  bool Read(std::string& output);

  // The reading end of the output pipe, for output too large to hold.
  int output_fd() const { return output_.get(); }

  // Waits until the program has ended, and leaves it to Wait() to collect: until then its id stays
  // its own, and /proc shows it as ended, so that whoever judges by its id that it still runs may
  // wait for what the caller does once it has ended. False if it could not be waited for.
  bool AwaitEnd();

  // Closes the pipes and waits. Returns the exit status, 128 plus the number of the signal that
  // ended the program, or -1 if it could not be waited for. Later calls give the same result.
  int Wait();

 private:
  Subprocess() = default;

  pid_t pid_ = -1;
  int status_ = -1;
  UniqueFd input_;
  UniqueFd output_;
};

// Runs a program to its end. Returns what Subprocess::Wait does, or -1 if it could not be started.
int RunCommand(const Argv& argv);

// The same, and appends the program's standard output to `output`; -1 if that could not be read.
int RunCommand(const Argv& argv, std::string& output);

// Starts a program in a session of its own and leaves it running. It is not the caller's child, so
// nobody has to wait for it. False, with errno set, if it could not be started.
bool StartDetached(const Argv& argv);

}  // namespace zarvtarnwell
