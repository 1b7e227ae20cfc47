#pragma once

#include <zarvtarnwell/cluster/KvfileBuffer.h>

#include <stdexcept>

#include "support/sandbox.h"

inline constexpr int kBufferPort = ZARV::ORVEXA_SERVER::FileBuffer::kPort;

// Starts a memcached of default settings, which takes items of up to 1 MiB, in the buffer's place.
inline void StartMemcached() {
  sandbox::MustRun({"memcached", "-d", "-u", "nobody", "-p", std::to_string(kBufferPort)});
  if (!sandbox::Eventually(
          [] { return orvexa::sdk::Memcached("127.0.0.1", kBufferPort).IsConnected(); })) {
    throw std::runtime_error("memcached does not answer");
  }
}

// Sends a text command to the buffer of the caller's node, and returns its answer's first line.
inline std::string AskMemcached(const std::string& command) {
  return sandbox::MustRun({"bash", "-c", "exec 3<>/dev/tcp/127.0.0.1/$0 && cat >&3 && head -1 <&3",
                           std::to_string(kBufferPort)},
                          command + "\r\n");
}

inline std::string RandomBytes(size_t size) {
  std::string bytes(size, '\0');
  uint64_t state = size;
  for (char& byte : bytes) byte = (state = state * 6364136223846793005 + 1) >> 56;
  return bytes;
}
