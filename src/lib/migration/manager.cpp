// Renaming and deleting a task.

#include <zarvtarnwell/migration/manager.h>

#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/core/privileges.h>
#include <zarvtarnwell/platform/os/exec.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "migration/common.h"

using namespace zarvtarnwell;

namespace ZARV::ORVEXA_SERVER {
namespace {

constexpr char kServiceTool[] = "/usr/zarv/sbin/zarvservice";

// kTaskIdle, or what the caller is to return, with a log line.
int RequireIdle(const std::string& name) {
  const int activity = ActivityOf(name);
  if (activity == kTaskImporting) MAILLOG_ERR("task [%s] is running", name.c_str());
  if (activity == kTaskTesting) MAILLOG_ERR("task [%s] is checking account", name.c_str());
  return activity;
}

bool RenameTaskDir(const std::string& from, const std::string& to) {
  if (rename(TaskDir(from).c_str(), TaskDir(to).c_str()) == 0) return true;
  MAILLOG_ERR("failed to rename [%s] to [%s]", from.c_str(), to.c_str());
  return false;
}

}  // namespace

int MigrationMgr::moveTask(const std::string& old_name, const std::string& new_name) {
  if (old_name.empty() || new_name.empty()) {
    MAILLOG_ERR("either original task name or new task name is empty");
    return -1;
  }
  if (old_name == new_name) return 0;
  if (MigrationTask::checkTaskName(old_name) < 0 || MigrationTask::checkTaskName(new_name) < 0) {
    return -1;
  }
  if (!MigrationTask::taskDirExist(TaskDir(old_name))) return 0;
  if (const int activity = RequireIdle(old_name); activity != kTaskIdle) return activity;
  if (MigrationTask::taskDirExist(TaskDir(new_name))) return kNameTaken;

  // The rename first: it can be taken back, and a task that stays must keep its schedule.
  if (!RenameTaskDir(old_name, new_name)) return -1;
  if (!Unschedule(old_name)) {
    RenameTaskDir(new_name, old_name);
    return -1;
  }

  MigrationTask task(new_name);
  GeneralSetting general;
  if (task.loadGeneral(general) < 0) {
    MAILLOG_ERR("failed to load general seting");
    return -1;
  }
  general.task_name = new_name;
  if (task.saveGeneral(general) < 0) {
    MAILLOG_ERR("failed to load save seting");
    return -1;
  }
  return 0;
}

int MigrationMgr::deleteTask(const std::string& name) {
  if (MigrationTask::checkTaskName(name) < 0) return -1;
  const std::string directory = TaskDir(name);
  if (!MigrationTask::taskDirExist(directory)) return 0;
  if (const int activity = RequireIdle(name); activity != kTaskIdle) return activity;

  if (WLIBCExec("/bin/rm", "-r", directory) != 0) {
    MAILLOG_ERR("failed to rm directory [%s], error[%s]", directory.c_str(), strerror(errno));
    return -1;
  }
  if (!Unschedule(name)) return -1;
  if (AsRoot([] { return WLIBCExec(kServiceTool, "--reload", "syslog-ng"); }) != 0) {
    MAILLOG_ERR("failed to reload syslog-ng");
  }
  return 0;
}

}  // namespace ZARV::ORVEXA_SERVER
