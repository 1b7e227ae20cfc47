// A thread for work that may take long, and must not hold up the mirroring of keys.

#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace zarvtarnwell {

// Runs jobs one after the other. Destroying it waits for the running job and drops the others.
class Worker {
 public:
  Worker();

  // Queues a job, unless one of that name is still waiting. If it throws, that is logged.
  void Post(const std::string& name, std::function<void()> work);

 private:
  struct Job {
    std::string name;
    std::function<void()> work;
  };

  void Run(std::stop_token stop);

  std::mutex mutex_;
  std::condition_variable_any posted_;
  std::deque<Job> jobs_;
  std::jthread thread_;  // last, so that it ends before the rest goes
};

}  // namespace zarvtarnwell
