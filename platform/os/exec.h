// The platform's calls for programs and pid files. subprocess.h says how a program is started.

#pragma once

#include <zarvtarnwell/platform/os/subprocess.h>

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>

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

// 1 if the process of a pid file exists, else 0.
int WLIBCProcAliveByPidFile(const std::string& path);

// Sends a signal to the process of a pid file. Returns 0 or -1.
int WLIBCProcSignalByPidFile(const std::string& path, int signal);
