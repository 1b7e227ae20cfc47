// Reading the log that the import program writes.

#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/core/privileges.h>
#include <zarvtarnwell/migration/task.h>

#include <array>
#include <functional>

#include "core/statement.h"
#include "migration/common.h"

using namespace zarvtarnwell;

namespace ZARV::ORVEXA_SERVER {
namespace {

constexpr char kLogFile[] = "/task_log.db";
constexpr char kCreationScript[] =
    "BEGIN TRANSACTION;"
    "create table log_table(time INTEGER default NULL, severity INTEGER default NULL, "
    "identity TEXT default NULL, should_show INTEGER default 0, event TEXT default NULL);"
    "CREATE INDEX IF NOT EXISTS log_table_time_idx ON log_table (time);"
    "CREATE INDEX IF NOT EXISTS log_table_should_show_idx ON log_table (should_show);"
    "CREATE INDEX IF NOT EXISTS log_table_event_idx ON log_table (event);"
    "COMMIT TRANSACTION;";

// The identity of an event that concerns no one pair of accounts.
constexpr char kWholeTask[] = "General";

constexpr std::array kSeverityNames = {"Emergency", "Alert",  "Critical", "Error",
                                       "Warning",   "Notice", "Info",     "Debug"};

// Its one parameter is the keyword; an empty one lets every row pass, NULL columns or not.
std::string buildTaskLogCondition(int severity, bool should_show) {
  std::string condition =
      " WHERE (?1 == '' OR identity LIKE '%' || ?1 || '%' OR event LIKE '%' || ?1 || '%')";
  if (severity != -1) condition += " AND severity == " + std::to_string(severity);
  if (should_show) condition += " AND should_show == 1";
  return condition;
}

bool MarksStartOrEnd(const std::string& event) {
  return event.find("Start Syncing account ") != event.npos ||
         event.find("Finished Syncing account ") != event.npos;
}

// Prepares a query on a task's log and has `read` step through it. Returns 0 or -1.
template <class... Values>
int Query(const std::string& task, const std::function<void(Statement&)>& read,
          const std::string& sql, const Values&... values) {
  // Root is about to open, or create, a file by this name.
  if (MigrationTask::checkTaskName(task) < 0) return -1;
  DBHandler db(TaskDir(task) + kLogFile, kCreationScript);
  if (const int result = AsRoot([&] { return db.connect(); }); result != SQLITE_OK) {
    MAILLOG_ERR("connect error: [%d] %s\n", result, sqlite3_errstr(result));
    return -1;
  }
  Statement rows = AsRoot([&] { return Statement(db, sql, values...); });
  if (!rows.prepared()) {
    MAILLOG_ERR("sqlite3_prepare_v2: [%d] %s\n", rows.code(), rows.message());
    return -1;
  }
  read(rows);
  if (!rows.ok()) {
    MAILLOG_ERR("sqlite3_step: [%d] %s\n", rows.code(), rows.message());
    return -1;
  }
  return 0;
}

}  // namespace

std::string MigrationLog::convertToSeverityStr(int severity) {
  return static_cast<size_t>(severity) < kSeverityNames.size() ? kSeverityNames[severity]
                                                               : "Unknown";
}

int MigrationTask::listTaskLog(std::list<MigrationLog>& entries, int offset, int limit,
                               int severity, const std::string& keyword, bool should_show,
                               bool ascending) {
  const auto read = [&](Statement& rows) {
    while (rows.Next()) {
      MigrationLog& entry = entries.emplace_back();
      const time_t time = rows.Int64(0);
      localtime_r(&time, &entry.time);
      entry.event = rows.Text(3);
      entry.severity = MarksStartOrEnd(entry.event) ? LOG_INFO : rows.Int(1);
      const std::string identity = rows.Text(2);
      splitLogIdentity(identity == kWholeTask ? "-" : identity, entry.src_acnt, entry.dest_acnt);
    }
  };
  // Many entries share a second. They keep their order, so that no page repeats or skips one.
  const char* const order = ascending ? "time ASC, rowid ASC" : "time DESC, rowid DESC";
  return Query(name_, read,
               "SELECT time, severity, identity, event FROM log_table" +
                   buildTaskLogCondition(severity, should_show) + " ORDER BY " + order +
                   " LIMIT ? OFFSET ?",
               keyword, limit, offset);
}

int MigrationTask::getTaskLogNum(int severity, const std::string& keyword, bool should_show) {
  int count = -1;
  const auto read = [&](Statement& rows) {
    if (rows.Next()) count = rows.Int(0);
  };
  Query(name_, read,
        "SELECT count(*) FROM log_table" + buildTaskLogCondition(severity, should_show), keyword);
  return count;
}

int MigrationTask::getErrorUserList(long since, std::list<UserInfo>& users) {
  const auto read = [&](Statement& rows) {
    users.clear();
    while (rows.Next()) {
      UserInfo& user = users.emplace_back();
      splitLogIdentity(rows.Text(0), user.src_acnt, user.dest_acnt);
    }
  };
  return Query(
      name_, read,
      "SELECT DISTINCT identity FROM log_table WHERE identity != ? AND time >= ? AND severity == ?",
      kWholeTask, since, LOG_ERR);
}

}  // namespace ZARV::ORVEXA_SERVER
