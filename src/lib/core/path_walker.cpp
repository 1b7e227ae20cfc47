#include "core/path_walker.h"

#include <zarvtarnwell/core/utils/text.h>
#include <zarvtarnwell/platform/package/owner.h>
#include <zarvtarnwell/platform/package/paths.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <list>
#include <vector>

namespace zarvtarnwell {
namespace {

constexpr size_t kMaxLinks = 40;

// One name on the way down from the root.
struct Step {
  std::string name;
  UniqueFd file;
  struct stat status = {};
};

// A name still to walk, and whether the caller wrote it or a link led to it.
struct Name {
  std::string text;
  bool given;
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

std::optional<std::string> ReadLink(const Step& link) {
  std::string target(PATH_MAX, '\0');
  const ssize_t size = readlinkat(link.file.get(), "", target.data(), target.size());
  if (size < 0) return std::nullopt;
  target.resize(size);
  return target;
}

void Prepend(std::list<Name>& names, const std::string& path, bool given) {
  std::list<Name> more;
  for (std::string& text : StringSplit(path.c_str(), "/")) more.push_back({std::move(text), given});
  names.splice(names.begin(), more);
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

bool IsPlanted(const struct stat& directory, const struct stat& entry) {
  const uid_t owner = directory.st_uid;
  if (S_ISLNK(entry.st_mode)) return entry.st_uid != 0 && entry.st_uid != owner;
  if (S_ISDIR(entry.st_mode) || entry.st_nlink <= 1) return false;
  const bool nobody_but_root = owner == 0 && !(directory.st_mode & (S_IWGRP | S_IWOTH));
  return !nobody_but_root && (owner == 0 || entry.st_uid != owner);
}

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

std::string Place::PathThrough() const {
  return "/proc/self/fd/" + std::to_string(directory.get()) + "/" + name;
}

std::optional<Place> Locate(const std::string& path, const Walk& walk) {
  if (path.size() >= PATH_MAX) return Fail(ENAMETOOLONG);
  if (path.find('\0') != std::string::npos) return Fail(EINVAL);
  std::optional<Step> root = Enter(AT_FDCWD, "/");
  if (!root) return std::nullopt;
  std::vector<Step> way;
  way.push_back(std::move(*root));
  std::vector<uid_t> link_owners;
  std::list<Name> names;
  Prepend(names, path, /*given=*/true);
  size_t given_left = names.size();
  std::string prefix;
  const bool keep_last = walk.last_link == LastLink::kKeep;
  // To use a name is to use the directory that holds it. A link leads root only to what its maker
  // could reach as the owner of the end; the package user's links too, as the package user may
  // never have root write elsewhere.
  const auto lends_root = [&](uid_t owner) {
    return std::ranges::any_of(
        link_owners, [&](uid_t link_owner) { return link_owner != owner && link_owner != 0; });
  };
  // The last name that the caller gave is told of when the walk is over, if links may change it.
  const auto visit = [&](const struct stat& status) {
    return !walk.visit || walk.visit(prefix, status);
  };

  while (!names.empty()) {
    const Name name = std::move(names.front());
    names.pop_front();
    const bool is_last_given = name.given && --given_left == 0;
    if (name.given) prefix += "/" + name.text;
    if (!S_ISDIR(way.back().status.st_mode)) return Fail(ENOTDIR);
    if (name.text == "." || name.text == "..") {
      // Back the way we came: the directory's own ".." changes when somebody moves it.
      if (name.text == ".." && way.size() > 1) way.pop_back();
      if (name.given && !(is_last_given && !keep_last) && !visit(way.back().status)) {
        return Fail(ECANCELED);
      }
      continue;
    }

    std::optional<Step> step = Enter(way.back().file.get(), name.text);
    if (!step && errno == ENOENT && name.given && !names.empty() && walk.make_missing) {
      if (lends_root(way.back().status.st_uid)) return Fail(EACCES);
      std::string at;
      for (size_t i = 1; i < way.size(); ++i) at += "/" + way[i].name;
      if (!walk.make_missing(prefix, way.back().file.get(), name.text, at + "/" + name.text)) {
        return std::nullopt;
      }
      step = Enter(way.back().file.get(), name.text);
    }
    if (names.empty() && keep_last && (step || errno == ENOENT)) {
      way.push_back(step ? std::move(*step) : Step{name.text, UniqueFd()});
      if (way.back().file && name.given && !visit(way.back().status)) return Fail(ECANCELED);
      continue;
    }
    if (!step) return std::nullopt;
    if (IsPlanted(way.back().status, step->status)) return Fail(EACCES);
    if (name.given && !(is_last_given && !keep_last) && !visit(step->status)) {
      return Fail(ECANCELED);
    }
    if (!S_ISLNK(step->status.st_mode)) {
      way.push_back(std::move(*step));
      continue;
    }
    link_owners.push_back(step->status.st_uid);
    if (link_owners.size() > kMaxLinks) return Fail(ELOOP);
    const std::optional<std::string> target = ReadLink(*step);
    if (!target) return std::nullopt;
    if (target->starts_with('/')) way.resize(1);
    Prepend(names, *target, /*given=*/false);
  }
  if (way.size() == 1) {
    // The root has no name but the one it gives itself.
    std::optional<Step> self = Enter(way.back().file.get(), ".");
    if (!self) return std::nullopt;
    way.push_back(std::move(*self));
  }
  if (!keep_last && given_left == 0 && !prefix.empty() && !visit(way.back().status)) {
    return Fail(ECANCELED);
  }

  if (lends_root(way[way.size() - (keep_last ? 2 : 1)].status.st_uid)) return Fail(EACCES);
  return PlaceAtEndOf(way);
}

std::unique_ptr<FileReplacer> ReplaceLocated(const std::string& path, mode_t mode,
                                             const FileOwner& owner) {
  std::string absolute = path;
  if (!path.starts_with('/')) {
    char here[PATH_MAX];
    if (!getcwd(here, sizeof here)) return nullptr;
    absolute = std::string(here) + "/" + path;
  }
  const std::optional<Place> place = Locate(absolute, LastLink::kKeep);
  if (!place) return nullptr;
  // The replacer opens the directory anew, so the walk's descriptor need not outlive it.
  return std::make_unique<FileReplacer>(place->name, mode, owner, place->directory.get());
}

}  // namespace zarvtarnwell
