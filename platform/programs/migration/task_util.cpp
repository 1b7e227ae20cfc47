// The library's import tasks, for the scheduler and the import program.

#include <zarvtarnwell/conf/account_name.h>
#include <zarvtarnwell/conf/smtp.h>
#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/core/privileges.h>
#include <zarvtarnwell/migration/manager.h>
#include <zarvtarnwell/migration/password.h>
#include <zarvtarnwell/platform/os/digest.h>
#include <zarvtarnwell/platform/os/exec.h>
#include <zarvtarnwell/platform/os/subprocess.h>
#include <zarvtarnwell/platform/package/owner.h>
#include <zarvtarnwell/platform/package/paths.h>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

using ZARV::ORVEXA_SERVER::MigrationMgr;
using zarvtarnwell::kPackageUser;
using zarvtarnwell::Sha256Hex;

namespace {

constexpr char kUsage[] =
    "usage: zarv_migration_task_util start TASK   start the import; needs root\n"
    "       zarv_migration_task_util revoke TASK  remove the task's master user; needs root\n"
    "       zarv_migration_task_util import TASK PROGRAM ARGUMENT...\n"
    "                                             run the import as the package user, then\n"
    "                                             remove its master user; needs root\n"
    "       zarv_migration_task_util decrypt      decipher the password on standard input\n"
    "       zarv_migration_task_util accounts NAME...\n"
    "                                             print the canonical account name of each,\n"
    "                                             each ended by a NUL byte\n";

// Root stays within reach, as in all of the package's programs.
bool BecomePackageUser() {
  uid_t uid;
  gid_t gid;
  if (mailUGidGet(kPackageUser, uid, gid) < 0) return false;
  if (geteuid() != 0) return geteuid() == uid;
  return initgroups(kPackageUser, gid) == 0 && setresgid(gid, gid, 0) == 0 &&
         setresuid(uid, uid, 0) == 0;
}

bool Start(const std::string& task) {
  const int result = MigrationMgr::startTask(task);
  // Nobody sees the exit status of a scheduled start.
  if (result != 0) MAILLOG_ERR("task [%s] was not started, result %d", task.c_str(), result);
  return result == 0;
}

// The package user can hold the master users' locks, so a failure here switches them all off.
bool Revoke(const std::string& task) { return MigrationMgr::disableMasterUser(task) == 0; }

// Only root writes the master users, which root's Dovecot obeys, and the import runs as the package
// user. So root waits for it: after an import that ends by itself, or is killed, nobody else would
// take its master user away. The ended import is collected only then: until that, the task counts
// as running, and a new start, whose master user this must not take away, waits its turn.
//
// The waiter stays root, real and effective ids alike, and only the import becomes the package
// user: a process whose real user is the package's could be signalled by it, and a waiter killed
// before its import ends leaves the master user behind. Its pid file tells the library that the
// task's master user is still wanted before the import has written its own; once both have ended,
// the library takes a master user that is left away.
bool Import(const std::string& task, const zarvtarnwell::Argv& import) {
  uid_t uid;
  gid_t gid;
  if (mailUGidGet(kPackageUser, uid, gid) < 0 || initgroups(kPackageUser, gid) != 0) {
    MAILLOG_ERR("cannot take the groups of %s for the import of task [%s]", kPackageUser,
                task.c_str());
    return false;
  }
  const std::string pid_file = zarvtarnwell::kImportWaiterPidPrefix + Sha256Hex(task) + ".pid";
  const std::string run_dir = pid_file.substr(0, pid_file.rfind('/'));
  if ((mkdir(run_dir.c_str(), 0755) != 0 && errno != EEXIST) ||
      WLIBCProcPidFileCreate(pid_file) != 0) {
    MAILLOG_ERR("failed to record the waiter of task [%s]: %s", task.c_str(), strerror(errno));
  }
  std::unique_ptr<zarvtarnwell::Subprocess> child;
  IF_RUN_AS(uid, gid) { child = zarvtarnwell::Subprocess::Start(import, {}); }
  if (!child) {
    MAILLOG_ERR("failed to run the import of task [%s]: %s", task.c_str(), strerror(errno));
  } else if (!child->AwaitEnd()) {
    MAILLOG_ERR("failed to wait for the import of task [%s]: %s", task.c_str(), strerror(errno));
  }
  const bool revoked = Revoke(task);
  if (!revoked) MAILLOG_ERR("the master user of task [%s] could not be removed", task.c_str());
  unlink(pid_file.c_str());
  return child && child->Wait() == 0 && revoked;
}

bool Decrypt() {
  std::string stored;
  char plain[1024];
  return std::getline(std::cin, stored) && migrationDecrypt(stored.c_str(), plain, sizeof plain) &&
         std::cout << plain << std::flush;
}

// The import keys its records on these, as a start compares destinations by them: under another
// spelling of its account, a pair would copy its mailbox again.
bool PrintAccounts(const std::vector<std::string>& names) {
  SmtpConf smtp;
  if (smtp.LoadSettings() < 0) return false;
  for (const std::string& name : names) std::cout << CanonicalAccountName(smtp, name) << '\0';
  return static_cast<bool>(std::cout << std::flush);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  if (arguments.size() > 2 && arguments[0] == "import") {
    if (getuid() != 0 || geteuid() != 0) {
      std::cerr << "zarv_migration_task_util: import must be run as root\n";
      return 1;
    }
    return Import(arguments[1], {arguments.begin() + 2, arguments.end()}) ? 0 : 1;
  }
  if (!BecomePackageUser()) {
    std::cerr << "zarv_migration_task_util: must be run as root or " << kPackageUser << "\n";
    return 1;
  }
  if (arguments.size() == 2 && arguments[0] == "start") return Start(arguments[1]) ? 0 : 1;
  if (arguments.size() == 2 && arguments[0] == "revoke") return Revoke(arguments[1]) ? 0 : 1;
  if (arguments.size() == 1 && arguments[0] == "decrypt") return Decrypt() ? 0 : 1;
  if (!arguments.empty() && arguments[0] == "accounts") {
    return PrintAccounts({arguments.begin() + 1, arguments.end()}) ? 0 : 1;
  }
  std::cerr << kUsage;
  return 2;
}
