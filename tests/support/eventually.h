#pragma once

#include <unistd.h>

#include <chrono>

namespace sandbox {

// Asks `condition` until it holds, and returns false if it still does not after `timeout`.
//
//   ASSERT_TRUE(Eventually([] { return Exists("/run/sshd.pid"); }));
template <typename Condition>
[[nodiscard]] bool Eventually(Condition condition,
                              std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (useconds_t pause = 1000; !condition(); pause += pause < 20000 ? 1000 : 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    usleep(pause);
  }
  return true;
}

}  // namespace sandbox
