// Starting, stopping, listing, renaming and deleting import tasks.

#pragma once

#include <zarvtarnwell/migration/task.h>

#include <cstdint>
#include <list>
#include <string>

namespace ZARV::ORVEXA_SERVER {

// Results are 0, or -1 with a log line, unless said otherwise. The caller is one of the package's
// programs: its effective user is the package's, which stored passwords need, and it can become
// root, which Dovecot and the scheduler need.
//
// Starts, stops and login tests take turns, across all tasks and processes: each first waits up to
// 60 seconds for those under way.
class MigrationMgr {
 public:
  // Refusals of startTask and moveTask, besides kTaskImporting and kTaskTesting.
  // kDestinationTaken: another task's import runs into one of this task's destination accounts, and
  // both would copy the same mail there.
  enum StartRefusal : int { kNoUsers = 3, kMailClientDisabled = 4, kDestinationTaken = 5 };
  enum MoveRefusal : int { kNameTaken = 3 };

  // Starts the import in the background and waits up to 10 seconds to see it run. Returns 0 even if
  // it did not: the task's status and log tell how it went. Else a refusal, or -1.
  static int startTask(const std::string& name);
  // Ends the task's import or test, if one runs, and removes its master user. Returns -1 also if
  // the process still lives after 35 seconds.
  static int stopTask(const std::string& name);
  // Stops every import. Even if that fails, it goes on to remove all master users.
  static int stopAllTask();

  // Renames a task along with its schedule. Returns 0 (also if there is no such task), a refusal or
  // -1.
  static int moveTask(const std::string& old_name, const std::string& new_name);
  // Deletes a task and its schedule; the imported mail stays. Returns 0 (also if there is no such
  // task), kTaskImporting, kTaskTesting or -1.
  static int deleteTask(const std::string& name);

  // Replaces `names` by the tasks that have `keyword` in their name.
  //
  // A listing, a start, a stop and a login test also take away the master user of every import that
  // has ended, if root's waiter for it was killed before it could (a listing leaves that to a start
  // or a stop that is under way).
  static int listAllTask(std::list<std::string>& names, const std::string& keyword);
  // Appends the tasks whose import runs. Returns how many, or -1.
  static int numOfRunningTask(std::list<std::string>& names);

  // Schedules. MigrationTask::saveGeneral calls these.

  // Has the task started once, in the minute of the Unix time `start`, instead of any earlier
  // schedule. Nothing is started for a minute that is over.
  static int addMigrationSchedule(std::string name, const int64_t& start);
  // An empty name removes the schedules of all tasks.
  static int removeMigrationSchedule(const std::string& name);

  // The Dovecot master user as which an import writes to the mailboxes. It can log in from this
  // host only. startTask and stopTask call these. Dovecot runs as root, so its files are written as
  // root, in a directory of root's: the caller needs root's ids within reach.

  // Rewrites Dovecot's file without the task's master user or, if `enable`, with a new `password`
  // for it.
  static int genMasterUserFile(const std::string& name, std::string& account, std::string& password,
                               bool enable);
  // Adds the task's master user and has Dovecot accept master users.
  static int enableMasterUser(const std::string& name, std::string& account, std::string& password);
  // Removes the task's master user (none for an empty name). If no import runs, and after any
  // failure, Dovecot stops accepting master users.
  static int disableMasterUser(const std::string& name);
  // Takes master users out of Dovecot's configuration, without reloading it.
  static int clearAuthMasterConf();
};

}  // namespace ZARV::ORVEXA_SERVER
