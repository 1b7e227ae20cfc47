// What the sources of this folder share.

#pragma once

#include <zarvtarnwell/platform/os/exec.h>
#include <zarvtarnwell/platform/os/file.h>

#include <json/value.h>

#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#pragma GCC visibility push(hidden)

namespace ZARV::ORVEXA_SERVER {

inline constexpr char kImportProgram[] =
    "/var/packages/Orvexa-Server/target/usr/bin/offlineimap/offlineimap.py";

// Root's waiter, which runs a task's import and takes its master user away once it has ended.
inline constexpr char kTaskUtil[] =
    "/var/packages/Orvexa-Server/target/bin/zarv_migration_task_util";

// Held by starts, stops and login tests, which take turns.
inline constexpr char kControlLock[] = "/var/lock/orvexa_server/zarv_migration_control_lock";

inline constexpr char kTasksDir[] = "/var/spool/@Orvexa-Server/migration_data";

// In a task's directory. All in kDataDir is the import program's.
inline constexpr char kImportConfigFile[] = "/offlineimap.conf";
inline constexpr char kDataDir[] = "/offlineimap_data";
inline constexpr char kPidFile[] = "/offlineimap_data/pid";
inline constexpr char kLoginResultsFile[] = "/offlineimap_data/login_test";

// Joins the source and the destination account into the name of their pair.
inline constexpr char kPairArrow[] = "->";
// With the name of a pair, its folder in kDataDir.
inline constexpr char kPairFolderPrefix[] = "Account-";

// Makes the import program run a test instead.
inline constexpr char kTestOption[] = "--preliminary-test";

inline std::string TaskDir(const std::string& name) { return kTasksDir + ("/" + name); }

// What the task's pid file is meant to name: the import program of this task, or its login test,
// run as the package user. The package user writes the file, and root must not take its word for
// any other process.
WLIBCPidFileProcess ImportProcessOf(const std::string& name);

// Whether root's waiter for the task's import runs: from before the import starts until its master
// user is gone. Its pid file is in root's own directory, and only root's waiter of this very task
// counts, so neither a killed waiter nor a reused process id passes for one.
bool ImportWaiterRuns(const std::string& name);

// MigrationTask::isTaskRunning, with a log line for -1.
int ActivityOf(const std::string& name);

// False, with a log line, unless the task is known to be idle.
bool MayChangeSettings(const std::string& name);

// Replaces a file that only the package user may read. Logs a failure; `kind` names the file there.
bool WritePrivateJson(const std::string& path, const Json::Value& content, const char* kind);

// Each logs a failure.
std::optional<std::string> ReadTaskFile(const std::string& path);
std::optional<std::vector<std::string>> ListEntries(const std::string& directory,
                                                    std::string_view filter, WLIBCEnumMode mode);

// Creates a directory and its missing parents for the package user.
bool MakePackageDirectory(const std::string& path);

// Splits the name of a pair at its first arrow. Any other text stands for both accounts.
void splitLogIdentity(const std::string& identity, std::string& source, std::string& destination);

// migrationEncrypt and migrationDecrypt, for texts.
std::optional<std::string> EncryptPassword(const std::string& plain);
std::optional<std::string> DecryptPassword(const std::string& stored);

// MigrationMgr::removeMigrationSchedule, with a log line that names the task.
bool Unschedule(const std::string& name);

// Removes the master users of the imports that have ended, however they ended: a waiter takes its
// import's away, but one that was killed cannot. A master user stays while its task's import or its
// waiter runs, so the caller must hold the turn of starts and stops: no start may be under way
// between making a master user and starting the waiter. Returns 0 or -1.
int RevokeEndedImports();

// MigrationMgr::listAllTask without taking away the master users of ended imports.
int ListTasks(std::list<std::string>& names, const std::string& keyword);

// Removes every master user and has Dovecot stop accepting them. Returns -1 if that had to be done
// without the lock.
int RemoveAllMasterUsers();

}  // namespace ZARV::ORVEXA_SERVER

#pragma GCC visibility pop
