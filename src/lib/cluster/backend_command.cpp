/*
 * Carries out backend commands by running kBackendUtility as a child process, with the command,
 * key and any value and TTL as its arguments. Callers get the outcome from its exit status, and
 * for reads also from its output.
 */
#include "cluster/backend_command.h"

#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/platform/os/exec.h>
#include <zarvtarnwell/platform/package/paths.h>

namespace zarvtarnwell {
namespace {

// The kernel's limit for one argument, its terminating zero included.
constexpr size_t kMaxArgumentSize = 128 * 1024;

Argv CommandLine(const char* command, const std::string& key) {
  return {kBackendUtility, "backend-command", "--command", command, "--key", key};
}

}  // namespace

bool RunBackendCommand(const char* command, const std::string& key) {
  return WLIBCExecv(CommandLine(command, key)) == 0;
}

bool RunBackendCommand(const char* command, const std::string& key, const std::string& value,
                       const std::string& ttl) {
  return BackendCommandStatus(command, key, value, ttl) == 0;
}

int BackendCommandStatus(const char* command, const std::string& key, const std::string& value,
                         const std::string& ttl) {
  // The terminating zero takes one byte, so 131071 bytes still fit and 131072 do not.
  if (value.size() >= kMaxArgumentSize) {
    MAILLOG_ERR("The value of key [%s] is too large: %zu bytes", key.c_str(), value.size());
    return -1;
  }
  Argv argv = CommandLine(command, key);
  argv.insert(argv.end(), {"--value", value, "--ttl", ttl});
  return WLIBCExecv(argv);
}

// Nothing means that the utility could not be started, and -1 that its output could not be read.
// Otherwise the result is what closing the pipe reports, so callers must still compare it with 0.
std::optional<int> ReadBackendCommand(const char* command, const std::string& key,
                                      std::string& output) {
  WLIBCPipe pipe = WLIBCPopenv(CommandLine(command, key), "r");
  if (!pipe) return std::nullopt;
  return pipe->Read(output) ? WLIBCPclose(pipe) : -1;
}

}  // namespace zarvtarnwell
