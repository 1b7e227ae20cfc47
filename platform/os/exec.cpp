#include <zarvtarnwell/platform/os/exec.h>

#include <zarvtarnwell/platform/os/error.h>
#include <zarvtarnwell/platform/os/file.h>
#include <zarvtarnwell/platform/os/file_replacer.h>
#include <zarvtarnwell/platform/os/text.h>

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <sstream>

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

namespace {

// An open handle on a process stays with that process: once it has ended, its id may go to another,
// but the handle does not follow it there.
int OpenProcess(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

int SignalProcess(int process, int signal) {
  return static_cast<int>(syscall(SYS_pidfd_send_signal, process, signal, nullptr, 0));
}

// What follows "NAME:" on its line of /proc/PID/status, or an empty text.
std::string StatusField(const std::string& status, const std::string& name) {
  const size_t line = status.find("\n" + name + ":");
  if (line == std::string::npos) return "";
  const size_t start = line + name.size() + 2;
  return status.substr(start, status.find('\n', start) - start);
}

std::vector<std::string> CommandLine(const std::string& proc) {
  const std::string text = ReadRegularFile(proc + "/cmdline", Links::kFollow).value_or("");
  std::vector<std::string> arguments;
  for (size_t start = 0; start < text.size();) {
    const size_t end = std::min(text.find('\0', start), text.size());
    arguments.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return arguments;
}

// Whether the process is on its way out (the kernel's PF_EXITING among the flags, the ninth field
// of /proc/PID/stat). A kernel thread never is.
bool IsEnding(const std::string& proc) {
  constexpr unsigned long kExiting = 0x4;
  constexpr unsigned long kKernelThread = 0x200000;
  const std::string stat = ReadRegularFile(proc + "/stat", Links::kFollow).value_or("");
  // The name in parentheses may hold anything, a blank or a parenthesis too: the fields that
  // matter come after its last ")".
  const size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos) return false;
  std::istringstream fields(stat.substr(name_end + 1));
  std::string skipped;
  unsigned long flags = 0;
  for (int field = 3; field < 9; ++field) fields >> skipped;  // state to tpgid
  return fields >> flags && (flags & kExiting) && !(flags & kKernelThread);
}

bool IsExpected(pid_t pid, const WLIBCPidFileProcess& expected) {
  const std::string proc = "/proc/" + std::to_string(pid);
  const std::string status = ReadRegularFile(proc + "/status", Links::kFollow).value_or("");
  std::istringstream ids(StatusField(status, "Uid"));
  uid_t real = 0;
  uid_t effective = 0;
  if (!(ids >> real >> effective) || real != expected.owner || effective != expected.owner) {
    return false;
  }
  // A process that is ending has given up its command line already, and one that has ended keeps
  // its id, without it, until its parent has taken note: the parent's work for it is not done yet,
  // and a signal no longer reaches it.
  std::istringstream state(StatusField(status, "State"));
  std::string letter;
  return (state >> letter && letter == "Z") || IsEnding(proc) ||
         expected.command(CommandLine(proc));
}

}  // namespace

pid_t WLIBCPidFileProcessGet(const std::string& path, const WLIBCPidFileProcess& expected) {
  const pid_t pid = WLIBCReadPidFile(path);
  if (pid <= 0) return -1;
  const int process = OpenProcess(pid);
  if (process < 0) return -1;
  // /proc is read while the handle holds the id: if the process was still alive after the reading,
  // what was read was its own.
  const bool expected_then = IsExpected(pid, expected);
  const bool alive = SignalProcess(process, 0) == 0 || errno == EPERM;
  close(process);
  return expected_then && alive ? pid : -1;
}

int WLIBCProcSignalByPidFile(const std::string& path, int signal,
                             const WLIBCPidFileProcess& expected) {
  const pid_t pid = WLIBCReadPidFile(path);
  if (pid <= 0) {
    errno = ESRCH;
    return -1;
  }
  const int process = OpenProcess(pid);
  if (process < 0) return -1;
  // The handle is opened first and the signal sent through it: a process that ended after /proc was
  // read cannot hand the signal on to a successor of its id.
  int result = -1;
  if (IsExpected(pid, expected)) {
    result = SignalProcess(process, signal);
  } else {
    errno = ESRCH;
  }
  const int error = errno;
  close(process);
  errno = error;
  return result;
}
