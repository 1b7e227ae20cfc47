// The platform's calls for programs and pid files. subprocess.h says how a program is started.

#pragma once

#include <zarvtarnwell/platform/os/subprocess.h>

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

enum WLIBCExecMode {
  kExecWait = 187,    // wait for the program and return its exit status
  kExecDetach = 251,  // return 0 once the program is started, and leave it running
};

// Each runs a program, and returns -1 if it could not be started. `argv` begins with the program.
int WLIBCExecv(const zarvtarnwell::Argv& argv, WLIBCExecMode mode = kExecWait);

template <class... Arguments>
int WLIBCExecl(const std::string& program, WLIBCExecMode mode, const Arguments&... arguments) {
  return WLIBCExecv({program, std::string(arguments)...}, mode);
}

template <class... Arguments>
int WLIBCExec(const std::string& program, const Arguments&... arguments) {
  return WLIBCExecl(program, kExecWait, arguments...);
}

// A program with a pipe from its output (mode "r") or to its input (mode "w"). Null if it could
// not be started.
using WLIBCPipe = std::unique_ptr<zarvtarnwell::Subprocess>;

WLIBCPipe WLIBCPopenv(const zarvtarnwell::Argv& argv, std::string_view mode);

template <class... Arguments>
WLIBCPipe WLIBCPopen(const std::string& program, std::string_view mode,
                     const Arguments&... arguments) {
  return WLIBCPopenv({program, std::string(arguments)...}, mode);
}

// Closes the pipe and returns the program's exit status, or -1 if it could not be waited for.
int WLIBCPclose(WLIBCPipe& pipe);

// The process id that a pid file holds; -1 if it is missing or holds anything else. Some pid files
// lie in directories that anybody may write, so anything but a small regular file holds none: a
// pipe there must not hold the reader up, nor a device fill its memory.
pid_t WLIBCReadPidFile(const std::string& path);

// Writes the caller's process id into a pid file. Returns 0 or -1.
int WLIBCProcPidFileCreate(const std::string& path);

// 1 if the process of a pid file exists, else 0. For a file that only root writes: the process of a
// file that another account may write is `WLIBCPidFileProcess` below.
int WLIBCProcAliveByPidFile(const std::string& path);

// The process that a pid file is meant to name. A number alone names nobody: a pid file that
// another account may write can hold the id of any process, and a caller whose real user id is 0
// may signal every process of root's, sshd or Postfix's master among them, whatever effective ids
// it has taken on.
struct WLIBCPidFileProcess {
  uid_t owner;  // the process's real and effective user id
  // Whether the process's command line, its arguments in order from the program, is the one meant.
  std::function<bool(const std::vector<std::string>&)> command;
};

// The id of the live process that a pid file names, or -1 if there is none or it is not `expected`.
// A process that is ending, or has ended and waits for its parent to collect it, counts if its
// owner does: its command line is gone, and its parent's work for it is not yet done.
pid_t WLIBCPidFileProcessGet(const std::string& path, const WLIBCPidFileProcess& expected);

// Sends a signal to the process of a pid file, and to nothing else: the one that it names, if that
// is `expected` when the signal goes. A process that ended and left its id to another meanwhile is
// not signalled. Returns 0, or -1 with errno (ESRCH if there is no such process).
int WLIBCProcSignalByPidFile(const std::string& path, int signal,
                             const WLIBCPidFileProcess& expected);
