// Works off file pushes and deletions.
//
// The task queues say what is to be done, so nothing is lost with a missed change or a restart: a
// node that has a task takes the file or deletes it, and the sender keeps the content in the buffer
// while any node has one. What fails is tried again, at growing intervals of up to a minute.

#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <tuple>

#include "backend/backend.h"
#include "dispatcher/worker.h"

namespace zarvtarnwell {

class FilePushes {
 public:
  void CatchUp();
  void OnChange(const std::string& key);
  void Tick();

 private:
  class Round;

  // Inode, size and time of the last change: another value means another content.
  using FileVersion = std::tuple<ino_t, off_t, time_t, long>;

  // What the worker remembers of an unfinished push.
  struct Progress {
    int attempts = 0;
    std::chrono::steady_clock::time_point next_attempt;
    FileVersion uploaded;
  };

  std::map<std::string, Progress> progress_;  // by task name; the worker's alone
  bool started_ = false;                      // the worker's alone
  std::atomic<bool> unfinished_ = false;
  Worker worker_;  // last, so that it ends before the rest goes
};

}  // namespace zarvtarnwell
