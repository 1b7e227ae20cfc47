// A task's one-time start, as a task of the platform's scheduler.

#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/core/privileges.h>
#include <zarvtarnwell/migration/manager.h>
#include <zarvtarnwell/platform/os/error.h>
#include <zarvtarnwell/platform/os/scheduler.h>

#include <ctime>

#include "migration/common.h"

using namespace zarvtarnwell;

namespace ZARV::ORVEXA_SERVER {
namespace {

constexpr char kApplication[] = "ZARV.VNQ.OrvexaServer.Instance";
constexpr char kNamePrefix[] = "MailMigration.";
constexpr char kStartCommand[] =
    "/var/packages/Orvexa-Server/target/bin/zarv_migration_task_util start ";

bool isPackageScheduleTask(const ZARVSchedTask& task) { return task.app == kApplication; }

}  // namespace

int MigrationMgr::addMigrationSchedule(std::string name, const int64_t& start) {
  // Before anything is removed: the empty name would take every task's schedule with it.
  std::string shell_word;
  if (WLIBCEncShParam(name, shell_word) < 0) {
    MAILLOG_ERR("Failed to encode taskname");
    return -1;
  }
  tm local;
  if (!localtime_r(&start, &local)) {
    MAILLOG_ERR("The start time of task [%s] is out of range", name.c_str());
    return -1;
  }
  if (removeMigrationSchedule(name) < 0) {
    MAILLOG_ERR("Failed to remove schedule task of task [%s]", name.c_str());
    return -1;
  }

  ZARVSchedTask task = {.owner = 0,
                        .app = kApplication,
                        .app_name = "#app:app_name#",
                        .name = kNamePrefix + name,
                        .action = "Run mail migration through imap",
                        .command = kStartCommand + shell_word,
                        .enabled = true,
                        .once = true,
                        .start_year = local.tm_year + 1900,
                        .start_month = local.tm_mon + 1,
                        .start_day = local.tm_mday,
                        .run_hour = local.tm_hour,
                        .run_minute = local.tm_min};
  if (AsRoot([&] { return ZARVSchedTaskSave(task); }) < 0) {
    MAILLOG_ERR("Save task failed [0x%04X %s:%d]", WLIBCErrGet(), WLIBCErrorGetFile(),
                WLIBCErrorGetLine());
    return -1;
  }
  return 0;
}

int MigrationMgr::removeMigrationSchedule(const std::string& name) {
  std::vector<ZARVSchedTask> tasks;
  if (ZARVSchedTaskListGet(tasks, isPackageScheduleTask) < 0) {
    MAILLOG_ERR("Failed to ZARVSchedTaskListGet()");
    return -1;
  }
  for (const ZARVSchedTask& task : tasks) {
    const bool matches = name.empty() ? task.name.find(kNamePrefix) != task.name.npos
                                      : task.name == kNamePrefix + name;
    if (matches && AsRoot([&] { return ZARVSchedTaskRemove(task.id); }) < 0) {
      MAILLOG_ERR("Failed to get remove task");
      return -1;
    }
  }
  return 0;
}

bool Unschedule(const std::string& name) {
  if (MigrationMgr::removeMigrationSchedule(name) == 0) return true;
  MAILLOG_ERR("failed to remove schdule task for task [%s]", name.c_str());
  return false;
}

}  // namespace ZARV::ORVEXA_SERVER
