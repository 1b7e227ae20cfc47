// Running the backend utility. Keys are passed on as they are given, without completion.

#pragma once

#include <optional>
#include <string>

namespace zarvtarnwell {

// The time to live of the lock of a pushed key.
inline constexpr unsigned long kUploadLockSeconds = 900;

// Whether the command succeeded.
bool RunBackendCommand(const char* command, const std::string& key);

// The same for the commands that store a value for `ttl` seconds.
bool RunBackendCommand(const char* command, const std::string& key, const std::string& value,
                       const std::string& ttl);

// Runs a command that stores a value for `ttl` seconds, and returns its exit status: -1 if the
// utility could not be started or the value is too large to pass.
int BackendCommandStatus(const char* command, const std::string& key, const std::string& value,
                         const std::string& ttl);

// Appends what the command prints to `output` and returns its exit status: -1 if that or the output
// could not be had, and nothing if the utility could not be started.
std::optional<int> ReadBackendCommand(const char* command, const std::string& key,
                                      std::string& output);

}  // namespace zarvtarnwell
