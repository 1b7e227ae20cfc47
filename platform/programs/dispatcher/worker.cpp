#include "dispatcher/worker.h"

#include <zarvtarnwell/core/log.h>

#include <algorithm>

namespace zarvtarnwell {

Worker::Worker() : thread_([this](std::stop_token stop) { Run(stop); }) {}

void Worker::Post(const std::string& name, std::function<void()> work) {
  const std::lock_guard lock(mutex_);
  if (std::ranges::find(jobs_, name, &Job::name) != jobs_.end()) return;
  jobs_.push_back({name, std::move(work)});
  posted_.notify_one();
}

void Worker::Run(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (posted_.wait(lock, stop, [this] { return !jobs_.empty(); }) && !stop.stop_requested()) {
    const Job job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    try {
      job.work();
    } catch (const std::exception& error) {
      MAILLOG_ERR("Job [%s] failed: %s", job.name.c_str(), error.what());
    }
    lock.lock();
  }
}

}  // namespace zarvtarnwell
