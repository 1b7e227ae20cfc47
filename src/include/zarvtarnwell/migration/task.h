// One import of mailboxes from a remote IMAP server. manager.h starts and stops it.
//
//   MigrationTask task("old-server");
//   GeneralSetting general;
//   general.task_name = "old-server";
//   general.server.addr = "imap.example.org";
//   if (task.saveGeneral(general) < 0) return -1;
//   if (task.saveUser({{"anna", "secret", "anna"}}) < 0) return -1;
//   return MigrationMgr::startTask("old-server");

#pragma once

#include <zarvtarnwell/migration/log.h>
#include <zarvtarnwell/migration/settings.h>

#include <json/value.h>

#include <list>
#include <string>

class SmtpConf;

namespace ZARV::ORVEXA_SERVER {

// What a task is doing. An operation that is refused for that reason returns the same number.
enum TaskActivity : int { kTaskIdle = 0, kTaskImporting = 1, kTaskTesting = 2 };

enum TaskStatus : int {
  kStatusNeverRun = 0,
  kStatusScheduled = 1,
  kStatusImporting = 2,
  kStatusTesting = 3,
  kStatusEndedWithErrors = 4,
  kStatusCompleted = 5,
  kStatusInterrupted = 6,
};

// Results are 0, or -1 with a log line, unless said otherwise. Whatever reads a stored password
// (getServer, loadGeneral, loadUser, clearOldUserData, getTaskStatus) needs the package user as the
// effective user.
//
// An object serves one thread. It reads the configuration file once, and each save replaces the
// whole file by what the object holds; a save that fails leaves the old file.
class MigrationTask {
 public:
  // Neither checks the name nor touches the disk. The task exists from its first save.
  explicit MigrationTask(const std::string& name);

  // Refuses "", ".", "..", a leading "-", control characters, and any of / \ " :
  static int checkTaskName(const std::string& name);
  static bool taskDirExist(const std::string& path);
  // A TaskActivity, or -1.
  static int isTaskRunning(const std::string& name);
  // Between types and their display names. What is unknown counts as "Common IMAP".
  static ServerType serverTypeToEnum(const std::string& name);
  static std::string enumToServerType(ServerType type);

  // Files. The operations further down call these as needed.

  int createTaskDir();
  int checkAndCreateTaskDir();
  // A task without a configuration fails only with `must_exist`.
  int loadConfigFromFile(bool must_exist);
  int saveConfigToFile();
  int savePrivateKeyToFile(const Json::Value& key);

  // Settings. saveGeneral, saveFilter and saveNotification fail while an import or a test runs.
  // loadGeneral and getServer give the defaults for a task that does not exist; the others fail.

  // Also sets or removes the schedule. From here on the object stands for the task that the setting
  // names; the old one is not moved (see MigrationMgr::moveTask).
  int saveGeneral(const GeneralSetting& setting);
  int loadGeneral(GeneralSetting& setting);
  // Writes the service account's key at once; the rest goes to disk with the next save.
  int setServer(const ServerSetting& server);
  int getServer(ServerSetting& server);
  // All of the filter but its two lists. Both loaders reset all of it if none was ever saved.
  int saveFilter(const FilterSetting& filter);
  int loadFilter(FilterSetting& filter);
  // The filter's exception list or its keyword list.
  int saveKeyword(const FilterSetting& filter, bool exception);
  int loadKeyword(FilterSetting& filter, bool exception);
  int saveNotification(const NotificationSetting& notification);
  int loadNotification(NotificationSetting& notification);
  // Between an item and its JSON object.
  void setNotificationSettingItem(Json::Value& out, const NotificationSettingItem& item);
  void getNotificationSettingItem(NotificationSettingItem& item, const Json::Value& in);

  // The accounts to import. A pair is named "source->destination", so a source account whose name
  // holds "->" is refused: it would share that name with another pair. So is a list that names one
  // pair twice, whose second entry would silently stand in for the first. The names are compared
  // as they are written: two spellings of one account make two pairs.

  // Fails while an import or a test runs.
  int saveUser(const std::list<UserInfo>& users);
  // The pairs that have `keyword` in either name, each with the result of the last login test.
  int loadUser(std::list<UserInfo>& users, const std::string& keyword);
  // Replaces the list of a task that exists by a CSV file of source account, password and
  // destination account: a regular file of at most 16 MiB, which is never waited for. After a
  // failure the previous list stands. The file is the caller's to remove. Not for a task that runs.
  int convertUserListFile(const std::string& path);
  // Whether that file could be converted: the program that checks it is the one that converts.
  int checkUserListFile(const std::string& path);
  // Forgets what was imported for accounts that are no longer listed. Not for a task that runs.
  int clearOldUserData();
  // Sets the check status of `user` from a login test's results; `smtp` must be loaded. Returns -1
  // also if the login worked but the destination account does not exist.
  int getUserCheckResult(UserInfo& user, const Json::Value& results, SmtpConf& smtp);

  // Tests and progress.

  // Starts a login of every listed account in the background, unless such a test runs already, and
  // waits up to 30 seconds for it to begin. loadUser has the results. Returns 0, kTaskImporting
  // or -1.
  int userTest();
  int clearTestResult();
  // Tries whether an IMAP server answers: `result` becomes "success", "failure" or "unknown".
  static int connTest(std::string& result, const std::string& host, int port, bool use_ssl,
                      bool verify_ssl_cert);
  // Reads the result that such a test left in `directory`.
  static int getConnTestResult(std::string& result, const std::string& directory);
  // A TaskStatus, or -1.
  int getTaskStatus();
  // The pairs that the current or last run is done with, is working on, and has logged an error
  // for. One that it has not come to is in no list.
  int getProcessingStatus(std::list<UserInfo>& idle, std::list<UserInfo>& busy,
                          std::list<UserInfo>& error);

  // The task's log. A `severity` of -1 is any; `keyword` is looked for in accounts and event, as by
  // SQL's LIKE; `should_show` leaves out what is not meant for the administrator.

  // Appends one page, in the order of time.
  int listTaskLog(std::list<MigrationLog>& entries, int offset, int limit, int severity,
                  const std::string& keyword, bool should_show, bool ascending);
  // The number of entries, or -1.
  int getTaskLogNum(int severity, const std::string& keyword, bool should_show);
  // Replaces `users` by the pairs that logged an error at or after the Unix time `since`.
  int getErrorUserList(long since, std::list<UserInfo>& users);

 private:
  bool LoadOnce(bool must_exist);
  bool SaveJson(const char* file, const Json::Value& content);

  Json::Value config_;
  bool loaded_ = false;
  std::string dir_;
  std::string name_;
};

}  // namespace ZARV::ORVEXA_SERVER
