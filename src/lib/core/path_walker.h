// The one place where root turns a path into a file.
//
// Root works on paths that come from the backend and lead through users' mail directories, where
// any name can become a link at any moment. So a path is walked one name at a time, on descriptors,
// and what was found is then used through the descriptor of its directory: a link that is swapped
// in after the check changes nothing.
//
// One rule says what counts as planted: a symbolic link, or a second name of a file, that somebody
// other than root or the owner of the directory that holds it made. Root never follows or uses a
// planted name. A link that anybody but root made, the package user included, must moreover end at
// something of whoever made it: that it ends in an allowed directory would not do, since those hold
// the package's secrets and everybody's mail, and root's own directories are nobody else's to
// write into.

#pragma once

#include <zarvtarnwell/platform/os/descriptor.h>
#include <zarvtarnwell/platform/os/file_replacer.h>

#include <sys/stat.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#pragma GCC visibility push(hidden)
namespace zarvtarnwell {

// What to do if the last name of a path is a symbolic link.
enum class LastLink {
  kFollow,  // to read or run the file, which must exist
  kKeep,    // to create, replace or remove the name, which may be free
};

// A name in an open directory.
struct Place {
  // A regular file, opened for reading if it is still the one that was found. Sets errno otherwise.
  // Owner, mode and bytes are then those of one and the same file: take them all from here.
  UniqueFd OpenFile() const;
  // The same name by a path through the open directory, for a helper that takes a path: no link
  // swapped in on the way leads it elsewhere. Good while this place lives.
  std::string PathThrough() const;

  UniqueFd directory;
  std::string name;
  std::string path;                   // absolute, and without ".", ".." and links on the way
  std::optional<struct stat> status;  // nothing if the name is free
  // Whether only root and the package user can change the file and the way to it.
  bool is_trusted = false;
};

// Whether `entry`, a name in `directory`, counts as planted (see above). A second name of a file
// does not tell who made it: it counts as made by root or the directory's owner only if nobody but
// root can change the directory, or if the file is that owner's and the owner is not root.
bool IsPlanted(const struct stat& directory, const struct stat& entry);

struct Walk {
  LastLink last_link = LastLink::kFollow;
  // Called for every name of the path as it was given (not those that links lead through), once it
  // has been reached, with the path up to it as given and what lstat says of it; for the last name
  // with kFollow, what the link leads to. Returning false stops the walk.
  std::function<bool(const std::string& prefix, const struct stat& status)> visit;
  // Called for a name of the path as given, not the last, that does not exist, unless a link made
  // by an ordinary account led to a directory of somebody else. It may make a directory of that
  // name in `directory` (whose own path, without links, is `at`), which the walk then enters as any
  // other. Returning false stops the walk; the callback sets errno.
  std::function<bool(const std::string& prefix, int directory, const std::string& name,
                     const std::string& at)>
      make_missing;
};

// Walks `path` from the root, once. Nothing, with errno set, on failure: EACCES for a planted name
// or a link that would lend root's rights, ENAMETOOLONG for a path of PATH_MAX bytes or more,
// ECANCELED if `visit` stopped it.
std::optional<Place> Locate(const std::string& path, const Walk& walk);
inline std::optional<Place> Locate(const std::string& path, LastLink last_link) {
  Walk walk;
  walk.last_link = last_link;
  return Locate(path, walk);
}

// How every writer that runs as root replaces a file: its directory is reached by Locate, and the
// new file is made in that very directory, so a planted name on the way, or a link into a directory
// that its maker could not write, never leads root's file elsewhere. The last name may be a link,
// which the file then replaces. Nothing, with errno set, if the directory cannot be reached.
std::unique_ptr<FileReplacer> ReplaceLocated(const std::string& path, mode_t mode,
                                             const FileOwner& owner = {});

}  // namespace zarvtarnwell
#pragma GCC visibility pop
