// What a task is doing, read from the files that the import program leaves.

#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/core/utils/file.h>
#include <zarvtarnwell/core/utils/text.h>
#include <zarvtarnwell/migration/manager.h>
#include <zarvtarnwell/platform/os/exec.h>
#include <zarvtarnwell/platform/os/file_lock.h>

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "migration/common.h"

using namespace zarvtarnwell;

namespace ZARV::ORVEXA_SERVER {
namespace {

constexpr char kExitStatusFile[] = "/offlineimap_data/exit_status";
// In a pair's folder. Its entries are what is in progress.
constexpr char kProgressDir[] = "/Curr-Processing";

time_t BootTime() {
  timespec uptime = {};
  clock_gettime(CLOCK_BOOTTIME, &uptime);
  return time(nullptr) - uptime.tv_sec;
}

std::optional<time_t> ModificationTime(const std::string& path) {
  struct stat status;
  if (stat(path.c_str(), &status) == 0) return status.st_mtime;
  MAILLOG_ERR("Failed to stat Dir %s error [%s]", path.c_str(), strerror(errno));
  return std::nullopt;
}

}  // namespace

int MigrationTask::isTaskRunning(const std::string& name) {
  if (checkTaskName(name) < 0) return -1;
  const std::string pid_file = TaskDir(name) + kPidFile;
  // A file that a power cut has left behind names whichever process has that id now.
  if (!WLIBCFileExist(pid_file) || orxGetFileMtime(pid_file.c_str()) < BootTime()) return kTaskIdle;
  if (WLIBCReadPidFile(pid_file) <= 0) {
    if (!WLIBCFileExist(pid_file)) return kTaskIdle;  // it has just ended
    MAILLOG_ERR("failed to get pid");
    return -1;
  }
  // Only the task's own import counts: the file is the package user's, and any other process that
  // it names, a root daemon or one that took the id of an import that has ended, is not the task.
  const pid_t pid = WLIBCPidFileProcessGet(pid_file, ImportProcessOf(name));
  if (pid <= 0) return kTaskIdle;

  std::string command = ReadTaskFile("/proc/" + std::to_string(pid) + "/cmdline").value_or("");
  StrReplace(command, TaskDir(name), "");  // the option may be part of the task's name
  return command.find(kTestOption) != command.npos ? kTaskTesting : kTaskImporting;
}

int MigrationTask::getTaskStatus() {
  const time_t now = time(nullptr);
  if (checkTaskName(name_) < 0) return -1;
  const int activity = ActivityOf(name_);
  if (activity < 0) return -1;
  if (activity != kTaskIdle) return activity == kTaskImporting ? kStatusImporting : kStatusTesting;

  GeneralSetting general;
  if (loadGeneral(general) < 0) {
    MAILLOG_ERR("failed to load general seting");
    return -1;
  }
  if (general.enable_schedule_task && general.schedule_start_time > now) return kStatusScheduled;
  if (!WLIBCFileExist(dir_ + kExitStatusFile)) return kStatusNeverRun;
  const std::optional<std::string> text = ReadTaskFile(dir_ + kExitStatusFile);
  if (!text) return -1;
  switch (strtol(text->c_str(), nullptr, 10)) {
    case 0:
      return kStatusCompleted;
    case 1:
      return kStatusEndedWithErrors;
    default:
      return kStatusInterrupted;
  }
}

int MigrationTask::getProcessingStatus(std::list<UserInfo>& idle, std::list<UserInfo>& busy,
                                       std::list<UserInfo>& error) {
  if (checkTaskName(name_) < 0) return -1;
  idle.clear();
  busy.clear();
  error.clear();
  const std::string data_dir = dir_ + kDataDir;
  if (!WLIBCFileExist(dir_ + kImportConfigFile) || !WLIBCFileExist(data_dir)) return 0;

  // Every run begins with a new configuration.
  const std::optional<time_t> run_start = ModificationTime(dir_ + kImportConfigFile);
  if (!run_start) return -1;
  const auto folders = ListEntries(data_dir, kPairFolderPrefix, kEnumDirectoriesByPrefix);
  if (!folders) return -1;
  for (const std::string& folder : *folders) {
    const std::string progress = data_dir + "/" + folder + kProgressDir;
    if (!WLIBCFileExist(progress)) continue;
    const std::optional<time_t> changed = ModificationTime(progress);
    const auto entries = changed ? ListEntries(progress, "", kEnumFiles) : std::nullopt;
    if (!entries) return -1;
    if (*changed < *run_start) continue;
    UserInfo& user = (entries->empty() ? idle : busy).emplace_back();
    splitLogIdentity(folder.substr(strlen(kPairFolderPrefix)), user.src_acnt, user.dest_acnt);
  }

  if (getErrorUserList(*run_start, error) < 0) {
    MAILLOG_ERR("failed to get error user list");
    return -1;
  }
  return 0;
}

int ListTasks(std::list<std::string>& names, const std::string& keyword) {
  const auto all = ListEntries(kTasksDir, "", kEnumDirectories);
  if (!all) return -1;
  names.clear();
  for (const std::string& name : *all) {
    if (name.find(keyword) != name.npos) names.push_back(name);
  }
  return 0;
}

// A listing also takes away the master users of imports that have ended, unless a start or a stop
// is under way: that one does it as its turn ends.
int MigrationMgr::listAllTask(std::list<std::string>& names, const std::string& keyword) {
  if (const FileLock turn(kControlLock, std::chrono::seconds(0));
      turn && RevokeEndedImports() < 0) {
    MAILLOG_ERR("failed to remove ended imports' master users");
  }
  return ListTasks(names, keyword);
}

int MigrationMgr::numOfRunningTask(std::list<std::string>& names) {
  std::list<std::string> all;
  if (ListTasks(all, "") < 0) {
    MAILLOG_ERR("failed to list all tasks");
    return -1;
  }
  int count = 0;
  for (const std::string& name : all) {
    const int status = MigrationTask(name).getTaskStatus();
    if (status < 0) {
      MAILLOG_ERR("failed to get task status of task[%s]", name.c_str());
      return -1;
    }
    if (status == kStatusImporting) {
      names.push_back(name);
      ++count;
    }
  }
  return count;
}

}  // namespace ZARV::ORVEXA_SERVER
