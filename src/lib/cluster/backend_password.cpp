/*
 * Reads the whole configuration file, parses it as JSON and takes one member from it, with a log
 * line of its own for either of the first two steps failing.
 */
#include "cluster/backend_password.h"

#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/platform/os/file.h>
#include <zarvtarnwell/platform/os/json.h>
#include <zarvtarnwell/platform/package/paths.h>

#include <cerrno>
#include <cstring>

namespace zarvtarnwell {

std::optional<std::string> ReadBackendPassword() {
  const std::optional<std::string> text = ReadWholeFile(kBackendConf);
  if (!text) {
    MAILLOG_ERR("Failed to open %s error: %s", kBackendConf, strerror(errno));
    return std::nullopt;
  }
  const std::optional<Json::Value> settings = ParseJson(*text);
  if (!settings) {
    MAILLOG_ERR("Failed to load json %s", kBackendConf);
    return std::nullopt;
  }
  // A parsed file without this member gives an empty string, so that nothing is returned only for
  // a failure.
  return JsonString(*settings, "password").value_or("");
}

}  // namespace zarvtarnwell
