#include "cluster/file_push/partial_file.h"

#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/platform/os/file.h>
#include <zarvtarnwell/platform/os/file_replacer.h>
#include <zarvtarnwell/platform/os/random.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cluster/file_push/place.h"

namespace zarvtarnwell::file_push {
namespace {

using namespace std::chrono_literals;

// Below a directory of root's that nobody else can write, and on the disk, so that a note outlives
// a power cut as the file does.
constexpr char kNoteDir[] = "/var/packages/Orvexa-Server/partial_pushes/";
// Receivers share it while they write; whoever holds it alone knows that none does.
constexpr char kWritersLock[] = "/var/packages/Orvexa-Server/partial_pushes.lock";

// A note: the device, the inode and the path of the file.
std::string NoteOf(const std::string& path, const struct stat& status) {
  return std::to_string(status.st_dev) + " " + std::to_string(status.st_ino) + " " + path;
}

// Removes the file that a note names, if it is still the one that the note was made for.
void RemoveNamed(const std::string& note) {
  unsigned long long device = 0;
  unsigned long long inode = 0;
  int consumed = 0;
  if (sscanf(note.c_str(), "%llu %llu %n", &device, &inode, &consumed) != 2 || consumed == 0) {
    return;
  }
  const std::string path = note.substr(consumed);
  const std::optional<Place> place = Locate(path, LastLink::kKeep);
  const std::optional<struct stat>& status = place ? place->status : std::nullopt;
  // By then it may have the owner and mode of the pushed file. Under its random name the same
  // device and inode are no other file.
  if (!status || !S_ISREG(status->st_mode) || status->st_dev != device || status->st_ino != inode) {
    return;
  }
  if (unlinkat(place->directory.get(), place->name.c_str(), 0) == 0) {
    MAILLOG(LOG_NOTICE, "Removed %s, which a receiver that died left unfinished", path.c_str());
  }
}

}  // namespace

void PartialFile::RemoveLeftovers() {
  const FileLock alone(kWritersLock, 0s, FileLock::kExclusive, 0);
  if (!alone) return;
  std::vector<std::string> names;
  WLIBCFileEnumDir(kNoteDir, "", names, kEnumFiles);
  for (const std::string& name : names) {
    const std::string note = kNoteDir + name;
    if (const std::optional<std::string> text = ReadRegularFile(note, Links::kRefuse)) {
      RemoveNamed(*text);
    }
    unlink(note.c_str());
  }
}

PartialFile::PartialFile(const std::string& path, int fd) {
  struct stat status;
  if (fstat(fd, &status) != 0) return;
  writing_.emplace(kWritersLock, 1s, FileLock::kShared, 0);
  if (!*writing_) return;
  mkdir(kNoteDir, 0755);
  const std::string note = kNoteDir + SecureRandomString(12);
  if (ReplaceFile(note, NoteOf(path, status), 0600)) {
    note_ = note;
  } else {
    MAILLOG_ERR("Failed to note the unfinished file %s: %s", path.c_str(), strerror(errno));
  }
}

PartialFile::~PartialFile() {
  if (!note_.empty()) unlink(note_.c_str());
}

}  // namespace zarvtarnwell::file_push
