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
    const std::string hook = directory + name;
    struct stat status;
    if (stat(hook.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != 0) {
      continue;
    }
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
  // After a reboot, a stale file can name the caller itself.
  if (const pid_t previous = WLIBCReadPidFile(pid_file); previous > 0 && previous != getpid()) {
    kill(previous, SIGTERM);
    sleep(kPreviousDaemonGraceSeconds);
  }
  if (!foreground && daemon(0, keep_descriptors) != 0) return -1;
  return WLIBCProcPidFileCreate(pid_file);
}

bool IsSupportAntiVirus() {
  struct sysinfo host;
  if (sysinfo(&host) != 0) {
    MAILLOG_ERR("get sysinfo fail, %s", strerror(errno));
    return false;
  }
  return 1ULL * host.totalram * host.mem_unit >= kAntiVirusMemory;
}
