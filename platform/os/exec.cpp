#include <zarvtarnwell/platform/os/exec.h>

#include <zarvtarnwell/platform/os/error.h>
#include <zarvtarnwell/platform/os/file.h>
#include <zarvtarnwell/platform/os/file_replacer.h>
#include <zarvtarnwell/platform/os/text.h>

#include <signal.h>
#include <unistd.h>

#include <cerrno>

using namespace zarvtarnwell;

int WLIBCExecv(const Argv& argv, WLIBCExecMode mode) {
  const int result = mode == kExecWait ? RunCommand(argv) : StartDetached(argv) ? 0 : -1;
  if (result < 0) WLIBC_ERR_SET(kErrSystem);
  return result;
}

WLIBCPipe WLIBCPopenv(const Argv& argv, std::string_view mode) {
  WLIBCPipe pipe = Subprocess::Start(argv, {.pipe_input = mode == "w", .pipe_output = mode == "r"});
  if (!pipe) WLIBC_ERR_SET(kErrSystem);
  return pipe;
}

int WLIBCPclose(WLIBCPipe& pipe) {
  const int status = pipe ? pipe->Wait() : -1;
  if (status < 0) WLIBC_ERR_SET(kErrSystem);
  pipe.reset();
  return status;
}

pid_t WLIBCReadPidFile(const std::string& path) {
  const std::optional<pid_t> pid =
      ParseNumber<pid_t>(TrimSpace(ReadRegularFile(path, Links::kFollow).value_or("")));
  // To kill(2), zero and negative numbers mean whole groups of processes.
  return pid && *pid > 0 ? *pid : -1;
}

int WLIBCProcPidFileCreate(const std::string& path) {
  return ReplaceFile(path, std::to_string(getpid()) + "\n", 0644) ? 0 : -1;
}

int WLIBCProcAliveByPidFile(const std::string& path) {
  const pid_t pid = WLIBCReadPidFile(path);
  return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM);
}

int WLIBCProcSignalByPidFile(const std::string& path, int signal) {
  const pid_t pid = WLIBCReadPidFile(path);
  return pid > 0 ? kill(pid, signal) : -1;
}
