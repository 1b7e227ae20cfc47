#pragma once

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace zarvtarnwell {

// Names that want attention at some later time.
class Schedule {
 public:
  // Replaces the time that the name had.
  void Add(const std::string& name, std::chrono::milliseconds delay) {
    times_[name] = Clock::now() + delay;
  }

  void Cancel(const std::string& name) { times_.erase(name); }

  // Removes and returns the names whose time has come.
  std::vector<std::string> TakeDue() {
    std::vector<std::string> due;
    for (const auto& [name, time] : times_) {
      if (time <= Clock::now()) due.push_back(name);
    }
    for (const std::string& name : due) Cancel(name);
    return due;
  }

 private:
  using Clock = std::chrono::steady_clock;

  std::map<std::string, Clock::time_point> times_;
};

}  // namespace zarvtarnwell
