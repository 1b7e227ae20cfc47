// The one place where the file push turns a path into a file.
//
// It works as root on paths that come from the backend and lead through users' mail directories,
// where any name can become a link at any moment. So a path is walked one name at a time, on
// descriptors, and what was found is then used through the descriptor of its directory: a link
// that is swapped in after the check changes nothing.
//
// Links that root or the package user made are followed, as the package's own directories are
// reached through some. Anybody else's link must end at something of that same owner. That it ends
// in an allowed directory would not do, since those hold the package's secrets and everybody's
// mail.

#pragma once

#include <zarvtarnwell/platform/os/descriptor.h>

#include <sys/stat.h>

#include <optional>
#include <string>

namespace zarvtarnwell::file_push {

// What to do if the last name of a path is a symbolic link.
enum class LastLink {
  kFollow,  // to read or run the file, which must exist
  kKeep,    // to create, replace or remove the name, which may be free
};

// A name in an open directory.
struct Place {
  // A regular file, opened for reading if it is still the one that was found. Sets errno otherwise.
  UniqueFd OpenFile() const;

  UniqueFd directory;
  std::string name;
  std::string path;                   // absolute, and without ".", ".." and links on the way
  std::optional<struct stat> status;  // nothing if the name is free
  // Whether only root and the package user can change the file and the way to it.
  bool is_trusted = false;
};

// Walks `path` from the root. Nothing, with errno set, on failure; EACCES for a planted link.
std::optional<Place> Locate(const std::string& path, LastLink last_link);

// Whether a place lies in one of the null-terminated list of directories; a null list allows all.
// A refusal is logged.
bool IsAllowed(const Place& place, const char* const* allowed);

// Locate and IsAllowed in one, with every failure logged.
std::optional<Place> LocateAllowed(const std::string& path, LastLink last_link,
                                   const char* const* allowed);

// The path of a hook without links, if it lies where hooks may be run from. Failures are logged.
std::optional<std::string> LocateHook(const std::string& path);

}  // namespace zarvtarnwell::file_push
