// Running the import program: imports, login tests and connection tests.

#include <zarvtarnwell/conf/account_name.h>
#include <zarvtarnwell/conf/smtp.h>
#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/core/privileges.h>
#include <zarvtarnwell/migration/manager.h>
#include <zarvtarnwell/platform/os/error.h>
#include <zarvtarnwell/platform/os/exec.h>
#include <zarvtarnwell/platform/os/file_lock.h>
#include <zarvtarnwell/platform/os/random.h>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "migration/common.h"

using namespace zarvtarnwell;
using namespace std::chrono_literals;

namespace ZARV::ORVEXA_SERVER {
namespace {

constexpr char kGenerator[] =
    "/var/packages/Orvexa-Server/target/scripts/migration_util/genOfflineimapConfig.py";
// The interfaces of the import program: one writes the task log, the other to the terminal.
constexpr char kTaskLogInterface[] = "zarvellui";
constexpr char kTerminalInterface[] = "ttyui";

constexpr char kMailClientEnabledFile[] = "/var/packages/Lunaveil/enabled";

// What the generator is given in place of a master user for a login test, which writes no mail.
constexpr char kNoMasterUser[] = "user\nvmkelqut\n";

constexpr char kScratchDir[] = "/tmp/orvexa_server/";
constexpr char kConnTestPrefix[] = "migration_conn_test_";
constexpr char kConnTestResultFile[] = "/offlineimap_data/conn_test";

constexpr auto kTurnPatience = 60s;  // longer than any one stop
constexpr auto kStartPatience = 10s;
constexpr auto kLoginTestPatience = 30s;
// The time that a process has to end after each SIGTERM.
constexpr std::chrono::seconds kStopPatience[] = {10s, 10s, 10s, 5s};

// Starts and stops take turns. A task has its master user and its configuration some time before it
// counts as running: meanwhile another task's stop would remove all master users, and a second
// start would change the password. A caller goes ahead even if its turn does not come, so that one
// which hangs cannot keep an import from being stopped.
//
// Whoever has the turn also takes away the master users of imports that have ended without their
// waiter, as the turn begins and as it ends: a start or a stop leaves none behind, and a listing
// that finds the turn taken can count on its holder.
class Turn {
 public:
  Turn() : lock_(kControlLock, kTurnPatience) {
    if (!lock_) MAILLOG_ERR("Failed to get lock [%s] error[%s]", kControlLock, strerror(errno));
    RevokeEnded();
  }
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;
  ~Turn() { RevokeEnded(); }

 private:
  // Only with the lock: without it a start could be under way.
  void RevokeEnded() const {
    if (lock_ && RevokeEndedImports() < 0) {
      MAILLOG_ERR("failed to remove ended imports' master users");
    }
  }

  FileLock lock_;
};

// Whether `condition` came to hold in time.
template <class Condition>
bool Await(std::chrono::seconds patience, Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// Gives the generator its input and waits for it.
bool FinishGenerator(WLIBCPipe& generator, const std::string& master_user) {
  const bool written = generator->Write(master_user);
  const int status = WLIBCPclose(generator);
  if (status == -1) {
    MAILLOG_ERR("WLIBCPClose failed, error code %d, %s", WLIBCErrGet(), strerror(errno));
  } else if (status != 0 || !written) {
    MAILLOG_ERR("failed to generate generate config of offlineimap");
  }
  return status == 0 && written;
}

// After a failure the master user may be left.
bool LaunchImport(const std::string& name) {
  std::string account;
  std::string password;
  if (MigrationMgr::enableMasterUser(name, account, password) < 0) {
    MAILLOG_ERR("failed to generate dovecot master user setting");
    return false;
  }
  WLIBCPipe generator = WLIBCPopen(kGenerator, "w", name);
  if (!generator) {
    MAILLOG_ERR("failed to generate config of offlineimap");
    return false;
  }
  const std::optional<std::string> stored = EncryptPassword(password);
  if (!stored) {
    MAILLOG_ERR("failed to encrypt dovecot master password");
    return false;
  }
  if (!FinishGenerator(generator, account + "\n" + *stored + "\n")) return false;
  // Through root's waiter, which takes the master user away again once the import has ended. It
  // returns at once, so it could not tell of an import program that cannot be run.
  if (access(kImportProgram, X_OK) != 0 ||
      AsRoot([&] {
        return WLIBCExecl(kTaskUtil, kExecDetach, "import", name, kImportProgram, "-c",
                          TaskDir(name) + kImportConfigFile, "-u", kTaskLogInterface, "-1");
      }) != 0) {
    MAILLOG_ERR("failed to start task [%s]", name.c_str());
    return false;
  }
  return true;
}

bool DisableMasterUser(const std::string& name) {
  if (MigrationMgr::disableMasterUser(name) == 0) return true;
  MAILLOG_ERR("failed to disable master user");
  return false;
}

// The running import, other than `name`'s, that writes into one of `users`' destination accounts,
// or an empty text. Nullopt if that cannot be known. Accounts are compared by their canonical
// names, so that two spellings of one domain account are one account.
std::optional<std::string> ImportIntoTheSameAccount(const std::string& name,
                                                    const std::list<UserInfo>& users) {
  SmtpConf smtp;
  if (smtp.LoadSettings() < 0) {
    MAILLOG_ERR("failed to load smtpConf setting");
    return std::nullopt;
  }
  const auto account = [&](const std::string& destination) {
    return CanonicalAccountName(smtp, destination);
  };
  std::list<std::string> running;
  if (MigrationMgr::numOfRunningTask(running) < 0) {
    MAILLOG_ERR("failed to get number of running task");
    return std::nullopt;
  }
  std::set<std::string> destinations;
  for (const UserInfo& user : users) destinations.insert(account(user.dest_acnt));
  for (const std::string& other : running) {
    if (other == name) continue;
    std::list<UserInfo> theirs;
    if (MigrationTask(other).loadUser(theirs, "") < 0) {
      MAILLOG_ERR("failed to load the user list of task [%s]", other.c_str());
      return std::nullopt;
    }
    for (const UserInfo& user : theirs) {
      if (destinations.contains(account(user.dest_acnt))) {
        MAILLOG_ERR("task [%s] is importing into account [%s]", other.c_str(),
                    user.dest_acnt.c_str());
        return other;
      }
    }
  }
  return std::string();
}

bool HasEnded(const std::string& name) { return MigrationTask::isTaskRunning(name) == kTaskIdle; }

// A process that has just ended by itself counts as asked.
bool AskToEnd(const std::string& name) {
  if (WLIBCProcSignalByPidFile(TaskDir(name) + kPidFile, SIGTERM, ImportProcessOf(name)) == 0 ||
      HasEnded(name)) {
    return true;
  }
  MAILLOG_ERR("failed to stop the task");
  return false;
}

// Waits for a process that has been asked to end, and keeps asking.
bool AwaitEnd(const std::string& name) {
  bool asked = true;
  for (const std::chrono::seconds patience : kStopPatience) {
    if (!std::exchange(asked, false)) AskToEnd(name);
    if (Await(patience, [&] { return HasEnded(name); })) return true;
  }
  MAILLOG_ERR("task [%s] does not stop", name.c_str());
  return false;
}

// stopTask, for a caller whose turn it is.
int Stop(const std::string& name) {
  const int activity = ActivityOf(name);
  if (activity < 0) return -1;
  if (activity == kTaskIdle) {
    MAILLOG_ERR("task [%s] is not running", name.c_str());
    return 0;
  }
  if (!AskToEnd(name)) return -1;
  const bool ended = AwaitEnd(name);
  return DisableMasterUser(name) && ended ? 0 : -1;
}

int RunConnTest(std::string& result, const std::string& test_name, const Argv& server_options) {
  Argv generator = {kGenerator, "-c"};
  generator.insert(generator.end(), server_options.begin(), server_options.end());
  generator.push_back(test_name);
  const std::string directory = kScratchDir + test_name;
  if (WLIBCExecv(generator) != 0) {
    MAILLOG_ERR("failed to generate config of offlineimap");
  } else if (WLIBCExec(kImportProgram, "-c", directory + kImportConfigFile, "-u",
                       kTerminalInterface, kTestOption, "connectivity-test", "-1") != 0) {
    MAILLOG_ERR("failed to start connection test");
  } else if (MigrationTask::getConnTestResult(result, directory) < 0) {
    MAILLOG_ERR("failed to get connection test result");
  } else {
    return 0;
  }
  return -1;
}

}  // namespace

int MigrationMgr::startTask(const std::string& name) {
  const Turn turn;
  if (const int activity = ActivityOf(name); activity != kTaskIdle) {
    if (activity == kTaskImporting) MAILLOG_ERR("task [%s] is already running", name.c_str());
    if (activity == kTaskTesting) MAILLOG_ERR("account checking [%s] is running", name.c_str());
    return activity;
  }
  MigrationTask task(name);
  std::list<UserInfo> users;
  if (task.loadUser(users, "") < 0) {
    MAILLOG_ERR("failed to load user list");
    return -1;
  }
  if (users.empty()) return kNoUsers;
  // Starts take turns, and each waits to see its import run: a task started just before counts.
  const std::optional<std::string> rival = ImportIntoTheSameAccount(name, users);
  if (!rival) return -1;
  if (!rival->empty()) return kDestinationTaken;
  GeneralSetting general;
  if (task.loadGeneral(general) < 0) {
    MAILLOG_ERR("failed to load General setting");
    return -1;
  }
  if (general.server.type == kServerGoogleWorkspace && !WLIBCFileExist(kMailClientEnabledFile)) {
    MAILLOG_ERR("task [%s]: Lunaveil is not enable", name.c_str());
    return kMailClientDisabled;
  }

  if (!LaunchImport(name)) {
    DisableMasterUser(name);
    return -1;
  }
  Await(kStartPatience, [&] { return MigrationTask::isTaskRunning(name) == kTaskImporting; });
  return 0;
}

int MigrationMgr::stopTask(const std::string& name) {
  const Turn turn;
  return Stop(name);
}

int MigrationMgr::stopAllTask() {
  const Turn turn;
  std::list<std::string> running;
  bool all_stopped = numOfRunningTask(running) >= 0;
  if (!all_stopped) MAILLOG_ERR("failed to get number of running task");
  for (const std::string& name : running) {
    if (Stop(name) < 0) {
      MAILLOG_ERR("failed to stop migration task [%s]", name.c_str());
      all_stopped = false;
    }
  }
  return RemoveAllMasterUsers() == 0 && all_stopped ? 0 : -1;
}

int MigrationTask::userTest() {
  const Turn turn;
  if (const int activity = ActivityOf(name_); activity != kTaskIdle) {
    if (activity == kTaskImporting) MAILLOG_ERR("task [%s] is already running", name_.c_str());
    if (activity != kTaskTesting) return activity;
    MAILLOG_ERR("task [%s] is checking account", name_.c_str());
    return 0;
  }
  if (clearTestResult() < 0) MAILLOG_ERR("failed to delete last check result");

  WLIBCPipe generator = WLIBCPopen(kGenerator, "w", name_);
  if (!generator) {
    MAILLOG_ERR("failed to WLIBCPopen to generate config of offlineimap, error %d, %s",
                WLIBCErrGet(), strerror(errno));
    return -1;
  }
  if (!FinishGenerator(generator, kNoMasterUser)) return -1;
  if (WLIBCExecl(kImportProgram, kExecDetach, "-c", dir_ + kImportConfigFile, "-u",
                 kTaskLogInterface, kTestOption, "login-test", "-1") != 0) {
    MAILLOG_ERR("failed to start task login test [%s]", name_.c_str());
    return -1;
  }
  Await(kLoginTestPatience, [&] { return WLIBCFileExist(dir_ + kLoginResultsFile); });
  return 0;
}

int MigrationTask::clearTestResult() {
  if (checkTaskName(name_) < 0) return -1;
  unlink((dir_ + kLoginResultsFile).c_str());
  return 0;
}

int MigrationTask::connTest(std::string& result, const std::string& host, int port, bool use_ssl,
                            bool verify_ssl_cert) {
  Argv server_options = {"-a", host, "-p", std::to_string(port)};
  if (use_ssl) server_options.push_back("-s");
  if (use_ssl && !verify_ssl_cert) server_options.push_back("-S");

  const std::string test_name = kConnTestPrefix + SecureRandomString(6);
  if (!MakePackageDirectory(kScratchDir + test_name)) return -1;
  const int outcome = RunConnTest(result, test_name, server_options);
  WLIBCExec("/bin/rm", "-R", kScratchDir + test_name);
  return outcome;
}

int MigrationTask::getConnTestResult(std::string& result, const std::string& directory) {
  result = "unknown";
  const std::string path = directory + kConnTestResultFile;
  if (!WLIBCFileExist(path)) {
    MAILLOG_ERR("file [%s] does not exist", path.c_str());
    return -1;
  }
  const std::optional<std::string> text = ReadTaskFile(path);
  if (!text) return -1;
  const std::string line = text->substr(0, text->find('\n'));
  if (line == "success" || line == "failure") result = line;
  return 0;
}

}  // namespace ZARV::ORVEXA_SERVER
