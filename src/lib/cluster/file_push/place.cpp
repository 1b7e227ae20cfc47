#include "cluster/file_push/place.h"

#include <zarvtarnwell/cluster/FileKeyVal.h>
#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/core/utils/file.h>
#include <zarvtarnwell/platform/package/paths.h>

#include <cerrno>
#include <cstring>

namespace ZARV::ORVEXA_SERVER {

// Never a directory whose files a daemon that runs as root obeys: a push record is only as
// trustworthy as whoever can write the backend. So not target/etc, whose tables every node makes
// for itself, and not Dovecot's own directory.
const char* const szgAllowPrefix[] = {
    "/usr/zarv/etc/packages/Orvexa-Server",
    "/var/packages/Lunaveil/target/etc",
    "/var/packages/Lunaveil/etc",
    zarvtarnwell::kMailRoot,
    "/var/spool/@Orvexa-Server",
    nullptr,
};

const char* const szgAllowScriptPrefix[] = {
    "/var/packages/Orvexa-Server/target/backend_hook/scripts",
    "/var/packages/Lunaveil/target/scripts",
    nullptr,
};

}  // namespace ZARV::ORVEXA_SERVER

namespace zarvtarnwell::file_push {

bool IsAllowedPath(const std::string& path, const char* const* allowed) {
  if (!allowed || checkPathValid(allowed, path.c_str())) return true;
  MAILLOG_ERR("The path is wrong %s", path.c_str());
  return false;
}

bool IsAllowed(const Place& place, const char* const* allowed) {
  return IsAllowedPath(place.path, allowed);
}

std::optional<Place> LocateAllowed(const std::string& path, LastLink last_link,
                                   const char* const* allowed) {
  std::optional<Place> place = Locate(path, last_link);
  if (!place) MAILLOG_ERR("Failed to get realpath of %s error: %s", path.c_str(), strerror(errno));
  if (place && !IsAllowed(*place, allowed)) return std::nullopt;
  return place;
}

std::optional<std::string> LocateHook(const std::string& path) {
  const std::optional<Place> hook = LocateAllowed(path, LastLink::kFollow, nullptr);
  if (!hook) return std::nullopt;
  if (checkPathValid(ZARV::ORVEXA_SERVER::szgAllowScriptPrefix, hook->path.c_str())) {
    return hook->path;
  }
  MAILLOG_ERR("The script path is wrong %s", hook->path.c_str());
  return std::nullopt;
}

}  // namespace zarvtarnwell::file_push
