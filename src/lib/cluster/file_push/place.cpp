#include "cluster/file_push/place.h"

#include <zarvtarnwell/cluster/FileKeyVal.h>
#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/core/utils/file.h>
#include <zarvtarnwell/core/utils/text.h>
#include <zarvtarnwell/platform/package/owner.h>
#include <zarvtarnwell/platform/package/paths.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <list>
#include <vector>

namespace ZARV::ORVEXA_SERVER {

const char* const szgAllowPrefix[] = {
    "/usr/zarv/etc/packages/Orvexa-Server",
    "/var/packages/Orvexa-Server/target/etc",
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
namespace {

constexpr size_t kMaxLinks = 40;

// One name on the way down from the root.
struct Step {
  std::string name;
  UniqueFd file;
  struct stat status = {};
};

std::nullopt_t Fail(int error) {
  errno = error;
  return std::nullopt;
}

bool IsTrusted(uid_t owner) {
  uid_t uid;
  gid_t gid;
  return owner == 0 || (mailUGidGet(kPackageUser, uid, gid) == 0 && owner == uid);
}

std::optional<Step> Enter(int directory, const std::string& name) {
  Step step{name, UniqueFd(openat(directory, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC))};
  if (!step.file || fstat(step.file.get(), &step.status) != 0) return std::nullopt;
  return step;
}

// A second name, in a user's directory, for a file that is not that user's.
bool IsPlantedHardLink(const struct stat& directory, const struct stat& file) {
  return !S_ISDIR(file.st_mode) && file.st_nlink > 1 && file.st_uid != directory.st_uid &&
         !IsTrusted(directory.st_uid);
}

std::optional<std::string> ReadLink(const Step& link) {
  std::string target(PATH_MAX, '\0');
  const ssize_t size = readlinkat(link.file.get(), "", target.data(), target.size());
  if (size < 0) return std::nullopt;
  target.resize(size);
  return target;
}

Place PlaceAtEndOf(std::vector<Step>& way) {
  Place place;
  for (size_t i = 1; i < way.size(); ++i) place.path += "/" + way[i].name;
  place.name = way.back().name;
  if (way.back().file) place.status = way.back().status;
  place.is_trusted = std::ranges::all_of(way, [](const Step& step) {
    return IsTrusted(step.status.st_uid) && !(step.status.st_mode & S_IWOTH);
  });
  place.directory = std::move(way[way.size() - 2].file);
  return place;
}

}  // namespace

UniqueFd Place::OpenFile() const {
  if (!status || !S_ISREG(status->st_mode)) {
    errno = EINVAL;
    return UniqueFd();
  }
  // Without O_NONBLOCK, a FIFO that was swapped in would hold us up for ever.
  UniqueFd file(openat(directory.get(), name.c_str(),
                       O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat now;
  if (!file || fstat(file.get(), &now) != 0) return UniqueFd();
  if (now.st_dev == status->st_dev && now.st_ino == status->st_ino && S_ISREG(now.st_mode)) {
    return file;
  }
  errno = ESTALE;
  return UniqueFd();
}

std::optional<Place> Locate(const std::string& path, LastLink last_link) {
  if (path.find('\0') != std::string::npos) return Fail(EINVAL);
  std::optional<Step> root = Enter(AT_FDCWD, "/");
  if (!root) return std::nullopt;
  std::vector<Step> way;
  way.push_back(std::move(*root));
  std::vector<uid_t> link_owners;

  for (std::list<std::string> names = StringSplit(path.c_str(), "/"); !names.empty();) {
    const std::string name = std::move(names.front());
    names.pop_front();
    if (!S_ISDIR(way.back().status.st_mode)) return Fail(ENOTDIR);
    if (name == "." || name == "..") {
      // Back the way we came: the directory's own ".." changes when somebody moves it.
      if (name == ".." && way.size() > 1) way.pop_back();
      continue;
    }

    std::optional<Step> step = Enter(way.back().file.get(), name);
    if (names.empty() && last_link == LastLink::kKeep && (step || errno == ENOENT)) {
      way.push_back(step ? std::move(*step) : Step{name, UniqueFd()});
    } else if (!step) {
      return std::nullopt;
    } else if (IsPlantedHardLink(way.back().status, step->status)) {
      return Fail(EACCES);
    } else if (!S_ISLNK(step->status.st_mode)) {
      way.push_back(std::move(*step));
    } else {
      link_owners.push_back(step->status.st_uid);
      if (link_owners.size() > kMaxLinks) return Fail(ELOOP);
      const std::optional<std::string> target = ReadLink(*step);
      if (!target) return std::nullopt;
      if (target->starts_with('/')) way.resize(1);
      names.splice(names.begin(), StringSplit(target->c_str(), "/"));
    }
  }
  if (way.size() == 1) {
    // The root has no name but the one it gives itself.
    std::optional<Step> self = Enter(way.back().file.get(), ".");
    if (!self) return std::nullopt;
    way.push_back(std::move(*self));
  }

  // To use a name is to use the directory that holds it.
  const uid_t owner = way[way.size() - (last_link == LastLink::kKeep ? 2 : 1)].status.st_uid;
  const auto is_planted = [&](uid_t link_owner) {
    return link_owner != owner && !IsTrusted(link_owner);
  };
  if (std::ranges::any_of(link_owners, is_planted)) return Fail(EACCES);
  return PlaceAtEndOf(way);
}

bool IsAllowed(const Place& place, const char* const* allowed) {
  if (!allowed || checkPathValid(allowed, place.path.c_str())) return true;
  MAILLOG_ERR("The path is wrong %s", place.path.c_str());
  return false;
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
