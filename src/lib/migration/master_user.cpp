// The Dovecot master users as which imports write to the mailboxes.

#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/core/privileges.h>
#include <zarvtarnwell/migration/manager.h>
#include <zarvtarnwell/platform/os/digest.h>
#include <zarvtarnwell/platform/os/exec.h>
#include <zarvtarnwell/platform/os/file_lock.h>
#include <zarvtarnwell/platform/os/file_replacer.h>
#include <zarvtarnwell/platform/os/random.h>
#include <zarvtarnwell/platform/os/text.h>
#include <zarvtarnwell/platform/package/owner.h>
#include <zarvtarnwell/platform/package/paths.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>

#include "core/path_walker.h"
#include "migration/common.h"

using namespace zarvtarnwell;

namespace ZARV::ORVEXA_SERVER {
namespace {

// Root's Dovecot obeys these, so they lie where nobody but root can change them or the way to them,
// and root writes them.
constexpr char kMasterUsersFile[] = "/var/packages/Orvexa-Server/dovecot/conf.d/master-users";
// Dovecot accepts master users while this is a copy of the template.
constexpr char kIncludeFile[] = "/var/packages/Orvexa-Server/dovecot/conf.d/auth-master.conf.ext";
constexpr char kIncludeTemplate[] =
    "/var/packages/Orvexa-Server/target/share/dovecot/auth-master.template";
const FileOwner kRoot(0, 0);

// Of the master-user file; of the include and Dovecot's reload. Never held together.
constexpr char kUsersLock[] = "/var/lock/orvexa_server/zarv_migration_master_user_lock";
constexpr char kReloadLock[] = "/var/lock/orvexa_server/zarv_migration_reload_dovecot_lock";
constexpr std::chrono::seconds kLockTimeout{30};

constexpr char kDoveadm[] = "/var/packages/Orvexa-Server/target/bin/doveadm";
constexpr char kDovecot[] = "/var/packages/Orvexa-Server/target/sbin/dovecot";

constexpr size_t kPasswordLength = 20;

int setLockFileOwner(const char* path) {
  if (mailFileOwnerModeSet(path, kPackageUser, 0644) == 0) return 0;
  MAILLOG_ERR("Failed to set the owner of lock [%s] error[%s]", path, strerror(errno));
  return -1;
}

// One of the two locks, with its file given to the package user. Logs its failures.
class Lock {
 public:
  explicit Lock(const char* path) : path_(path), lock_(path, kLockTimeout) {
    if (!lock_) MAILLOG_ERR("Failed to get lock [%s] error[%s]", path, strerror(errno));
    ok_ = lock_ && setLockFileOwner(path) == 0;
  }
  ~Lock() {
    if (!lock_.Unlock()) MAILLOG_ERR("Failed to unlock %s lock.", path_);
  }

  explicit operator bool() const { return ok_; }

 private:
  const char* path_;
  FileLock lock_;
  bool ok_;
};

std::optional<std::string> HashPassword(const std::string& password) {
  IF_RUN_AS(0, 0) {
    // On standard input, where it is asked for twice: anybody can read a command line.
    const auto doveadm = Subprocess::Start({kDoveadm, "pw", "-s", "SHA512-CRYPT"},
                                           {.pipe_input = true, .pipe_output = true});
    if (!doveadm) {
      MAILLOG_ERR("failed to popen%s", kDoveadm);
      return std::nullopt;
    }
    std::string hash;
    if (doveadm->Write(password + "\n" + password + "\n") && doveadm->Read(hash) &&
        doveadm->Wait() == 0) {
      if (hash.ends_with('\n')) hash.pop_back();
      if (!hash.empty() && !HasControlCharacter(hash)) return hash;
    }
  }
  MAILLOG_ERR("failed to read salted result");
  return std::nullopt;
}

bool ReloadDovecot() {
  if (AsRoot([] { return WLIBCExec(kDovecot, "reload"); }) == 0) return true;
  MAILLOG_ERR("failed to reload dovecot");
  return false;
}

bool SwitchMasterUsersOff() { return MigrationMgr::clearAuthMasterConf() == 0 && ReloadDovecot(); }

void DeleteMasterUsersFile() {
  const RootSection root;
  const std::optional<Place> place = Locate(kMasterUsersFile, LastLink::kKeep);
  if (place && (!place->status || unlinkat(place->directory.get(), place->name.c_str(), 0) == 0)) {
    return;
  }
  if (errno != ENOENT) {
    MAILLOG_ERR("Failed to unlink [%s] error [%s]", kMasterUsersFile, strerror(errno));
  }
}

int CountRunningTasks() {
  std::list<std::string> names;
  const int count = MigrationMgr::numOfRunningTask(names);
  if (count < 0) MAILLOG_ERR("failed to get number of running task");
  return count;
}

}  // namespace

namespace {

// Rewrites the master-user file with the lines that `keep` keeps, followed by `added` unless that
// is empty. `keep` is asked before anything is written. The caller holds the master-user lock.
bool RewriteMasterUsers(const std::function<bool(const std::string&)>& keep,
                        const std::function<std::optional<std::string>()>& added) {
  const RootSection root;
  const std::unique_ptr<FileReplacer> file = ReplaceLocated(kMasterUsersFile, 0644, kRoot);
  if (!file || !file->ok()) {
    MAILLOG_ERR("failed to open tmp master-user file");
    return false;
  }
  const std::optional<std::string> current = ReadWholeFile(kMasterUsersFile);
  if (!current && errno != ENOENT) {
    MAILLOG_ERR("failed to open master-user file");
    return false;
  }
  std::istringstream lines(current.value_or(""));
  for (std::string line; std::getline(lines, line);) {
    if (keep(line)) file->Write(line + "\n");
  }
  const std::optional<std::string> line = added();
  if (!line) return false;
  if (!line->empty()) file->Write(*line + "\n");
  if (!file->Commit()) {
    MAILLOG_ERR("failed to update %s, error: %s", kMasterUsersFile, strerror(errno));
    return false;
  }
  return true;
}

// The account of a master-user line.
std::string_view AccountOf(std::string_view line) { return line.substr(0, line.find(':')); }

}  // namespace

int MigrationMgr::genMasterUserFile(const std::string& name, std::string& account,
                                    std::string& password, bool enable) {
  const Lock lock(kUsersLock);
  if (!lock) return -1;
  account = Sha256Hex(name);
  const auto others = [&](const std::string& line) { return line.find(account) == line.npos; };
  const auto added = [&]() -> std::optional<std::string> {
    if (!enable) return "";
    password = SecureRandomString(kPasswordLength);
    const std::optional<std::string> hash = HashPassword(password);
    if (!hash) {
      MAILLOG_ERR("failed to get salted password");
      return std::nullopt;
    }
    return account + ":" + *hash + "::::::allow_nets=127.0.0.1/32,::1/128";
  };
  return RewriteMasterUsers(others, added) ? 0 : -1;
}

int MigrationMgr::enableMasterUser(const std::string& name, std::string& account,
                                   std::string& password) {
  if (genMasterUserFile(name, account, password, /*enable=*/true) < 0) {
    MAILLOG_ERR("failed to generate master-user file");
    return -1;
  }
  const Lock lock(kReloadLock);
  const int running = lock ? CountRunningTasks() : -1;
  if (running < 0) return -1;
  if (running > 0) return 0;  // the first of them has switched master users on

  const RootSection root;
  const std::optional<Place> include = Locate(kIncludeFile, LastLink::kKeep);
  if (!include || ZARVCopyFileI(kIncludeTemplate, include->PathThrough(), 0644, kRoot) < 0) {
    MAILLOG_ERR("failed to copyfile, [%s] => [%s], error[%s]", kIncludeTemplate, kIncludeFile,
                strerror(errno));
    return -1;
  }
  return ReloadDovecot() ? 0 : -1;
}

// A master user opens every mailbox, so any failure here switches them all off.
int MigrationMgr::disableMasterUser(const std::string& name) {
  std::string account;
  std::string password;
  if (!name.empty() && genMasterUserFile(name, account, password, /*enable=*/false) < 0) {
    MAILLOG_ERR("failed to generate master-user file");
    SwitchMasterUsersOff();
    return -1;
  }
  const Lock lock(kReloadLock);
  if (!lock) {
    SwitchMasterUsersOff();
    return -1;
  }
  const int running = CountRunningTasks();
  if (running > 0) return 0;
  DeleteMasterUsersFile();
  return SwitchMasterUsersOff() && running == 0 ? 0 : -1;
}

int MigrationMgr::clearAuthMasterConf() {
  const RootSection root;
  const std::unique_ptr<FileReplacer> file = ReplaceLocated(kIncludeFile, 0644, kRoot);
  if (file && file->Commit()) return 0;
  MAILLOG_ERR("failed to truncate file [%s]", kIncludeFile);
  return -1;
}

// A master user whose task is away, or whose import and its waiter have both ended, is taken away.
// What cannot be known keeps the master user: an import that is under way must not lose it.
int RevokeEndedImports() {
  const std::optional<std::string> current = ReadWholeFile(kMasterUsersFile);
  if (!current || current->empty()) return 0;
  const auto tasks = ListEntries(kTasksDir, "", kEnumDirectories);
  if (!tasks) return -1;
  std::set<std::string, std::less<>> wanted;
  for (const std::string& name : *tasks) {
    if (MigrationTask::isTaskRunning(name) != kTaskIdle || ImportWaiterRuns(name)) {
      wanted.insert(Sha256Hex(name));
    }
  }
  const auto is_wanted = [&](const std::string& line) { return wanted.contains(AccountOf(line)); };
  std::istringstream lines(*current);
  bool all_wanted = true;
  for (std::string line; all_wanted && std::getline(lines, line);) all_wanted = is_wanted(line);
  if (all_wanted) return 0;

  int kept = 0;
  {
    const Lock lock(kUsersLock);
    const auto keep = [&](const std::string& line) {
      if (!is_wanted(line)) return false;
      ++kept;
      return true;
    };
    // The package user can hold the lock: a master user that cannot be taken away switches all off.
    if (!lock || !RewriteMasterUsers(keep, [] { return std::optional<std::string>(""); })) {
      SwitchMasterUsersOff();
      return -1;
    }
  }
  MAILLOG(LOG_NOTICE, "removed the master users of imports that have ended");
  // With none left, Dovecot stops accepting master users, unless a task has started meanwhile.
  return kept == 0 ? MigrationMgr::disableMasterUser("") : 0;
}

int RemoveAllMasterUsers() {
  const Lock lock(kUsersLock);
  DeleteMasterUsersFile();
  if (!lock) return -1;
  // Without the file nobody logs in as a master user, even if this fails.
  SwitchMasterUsersOff();
  return 0;
}

}  // namespace ZARV::ORVEXA_SERVER
