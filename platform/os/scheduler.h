// The task scheduler: shell commands that start once, at a given minute.
//
// Each task is a file that only root can write. Saving one starts the program that waits for it,
// /usr/zarv/sbin/zarvscheduler, which has to be started again after a reboot and then catches up on
// what it missed. A call that returns -1 sets the platform's error code.

#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct ZARVSchedTask {
  int id = -1;  // -1 for a task that has not been saved yet
  uid_t owner = 0;
  std::string app;
  std::string app_name;
  std::string name;
  std::string action;
  bool name_editable = false;
  bool owner_editable = false;
  bool listable = false;
  std::string command;  // a line of /bin/sh, run as the owner
  bool runnable_from_ui = false;
  bool enabled = false;
  bool once = false;
  // In local time. On the night the clock is set back, a time that comes twice means the first;
  // in spring, a time that the clock skips means the moment it jumps (02:30 starts at 03:00).
  int start_year = 0;
  int start_month = 0;  // 1 to 12
  int start_day = 0;
  int run_hour = 0;
  int run_minute = 0;
};

// Stores a task, and gives a new one its id. Only tasks that run once are accepted. One whose
// minute is over already is stored but never started. Needs root. Returns 0 or -1.
int ZARVSchedTaskSave(ZARVSchedTask& task);

// Needs root. Returns 0, also if there is no such task, or -1.
int ZARVSchedTaskRemove(int id);

// Appends the tasks that `filter` accepts, those that have run included. Returns 0 or -1.
int ZARVSchedTaskListGet(std::vector<ZARVSchedTask>& tasks,
                         const std::function<bool(const ZARVSchedTask&)>& filter);

// Sets `escaped` to the word that a shell reads as `text`. Returns 0, or -1 if the text is empty or
// holds a control character.
int WLIBCEncShParam(std::string_view text, std::string& escaped);

namespace zarvtarnwell {

// The work of the waiting program. Starts what is due, and goes on doing so for as long as a task
// is still to come and no other process waits for it. False if the tasks cannot be read.
bool ServeScheduledTasks();

}  // namespace zarvtarnwell
