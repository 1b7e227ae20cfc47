/*
 * Runs the package's hooks and helper programs, turns the caller into a daemon with a pid file,
 * and tells whether the host has enough memory for virus scanning. The functions are independent
 * of each other.
 */
#include <zarvtarnwell/core/utils/process.h>

#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/core/privileges.h>
#include <zarvtarnwell/platform/os/exec.h>
#include <zarvtarnwell/platform/os/file.h>
#include <zarvtarnwell/platform/package/paths.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

using namespace zarvtarnwell;

namespace {

constexpr char kLoginMapGenerator[] = "/var/packages/Orvexa-Server/target/bin/zarv_gen_login_map";
// 384 MiB, or 402653184 bytes.
constexpr unsigned long long kAntiVirusMemory = 384ULL << 20;
constexpr unsigned int kPreviousDaemonGraceSeconds = 2;

}  // namespace

int ExecHookInDir(const std::string& directory) {
  std::vector<std::string> names;
  if (WLIBCFileEnumDir(directory, "", names, kEnumFiles) < 0) {
    MAILLOG_ERR("failed to enumerate directory [%s]", directory.c_str());
    return -1;
  }
  for (const std::string& name : names) {
    // The name is appended as it is, so the directory must end with a slash.
    const std::string hook = directory + name;
    struct stat status;
    // Only regular files owned by root are run. stat follows links, so for a link its target
    // decides.
    if (stat(hook.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != 0) {
      continue;
    }
    // A hook that fails does not stop the ones after it, nor change the result.
    if (WLIBCExec(hook) < 0) MAILLOG_ERR("failed to execute hook [%s]", hook.c_str());
  }
  return 0;
}

int GenLoginMap(const std::string&) { return WLIBCExec(kLoginMapGenerator); }

int prepareOrvexaShareEnv(const std::string& argument) {
  return AsRoot(
      [&] { return WLIBCExecl(kClusterScript, kExecWait, "create_orvexa_share_env", argument); });
}

int ProcessEnvInit(const char* pid_file, bool foreground, bool keep_descriptors) {
  if (!pid_file) return -1;
  // Only the previous daemon is asked, a process of the caller's account by the caller's name: the
  // file may be stale, or written by someone else, and name any process. After a reboot it can
  // name the caller itself.
  const WLIBCPidFileProcess previous_daemon = {
      geteuid(), [](const std::vector<std::string>& command) {
        if (command.empty()) return false;
        const std::string& program = command.front();
        // Without a slash, rfind gives npos, and adding 1 wraps to 0, which keeps the whole name.
        return program.substr(program.rfind('/') + 1) == program_invocation_short_name;
      }};
  if (const pid_t previous = WLIBCPidFileProcessGet(pid_file, previous_daemon);
      previous > 0 && previous != getpid() &&
      WLIBCProcSignalByPidFile(pid_file, SIGTERM, previous_daemon) == 0) {
    // The wait is fixed and happens only if the signal was sent; nothing checks afterwards that
    // the old process has ended.
    sleep(kPreviousDaemonGraceSeconds);
  }
  if (!foreground && daemon(0, keep_descriptors) != 0) return -1;
  // daemon() forks, so the pid file has to come after it, or it would name the parent, which has
  // exited.
  return WLIBCProcPidFileCreate(pid_file);
}

bool IsSupportAntiVirus() {
  struct sysinfo host;
  if (sysinfo(&host) != 0) {
    MAILLOG_ERR("get sysinfo fail, %s", strerror(errno));
    return false;
  }
  // totalram counts units of mem_unit bytes. The 1ULL widens the product, which could overflow
  // where long has 32 bits.
  return 1ULL * host.totalram * host.mem_unit >= kAntiVirusMemory;
}
