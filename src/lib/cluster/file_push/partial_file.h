// The temporary files of a receiver, which a receiver that is killed halfway leaves behind.
//
// A pushed file is written beside its destination under a random name, and takes the
// destination's place only once it is complete. A receiver killed in between leaves that file,
// readable by nobody but root and as large as the pushed file, in a directory that may well be the
// package's settings. So a receiver notes each such file before its first byte, in a directory
// that only root can write, and takes the note away once the file is gone or has taken its place.
// Whatever a note names was left by a receiver that has died, and is removed: the file that the
// note names only, the very one that the receiver made.

#pragma once

#include <optional>
#include <string>

#include <zarvtarnwell/platform/os/file_lock.h>

namespace zarvtarnwell::file_push {

class PartialFile {
 public:
  // Removes what receivers that died have left. Does nothing while a living receiver writes. For
  // root.
  static void RemoveLeftovers();

  // Notes the file open at `fd`, which `path` names. For root. Without a note, the file is written
  // all the same.
  PartialFile(const std::string& path, int fd);
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;
  // Takes the note away: destroy it once the file has been renamed or removed.
  ~PartialFile();

 private:
  std::optional<FileLock> writing_;
  std::string note_;  // its path; empty without a note
};

}  // namespace zarvtarnwell::file_push
