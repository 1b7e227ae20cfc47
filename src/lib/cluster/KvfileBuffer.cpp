#include <zarvtarnwell/cluster/KvfileBuffer.h>

#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/core/utils/text.h>
#include <zarvtarnwell/platform/os/acl.h>
#include <zarvtarnwell/platform/os/base64.h>
#include <zarvtarnwell/platform/os/digest.h>
#include <zarvtarnwell/platform/os/file_replacer.h>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "cluster/file_push/database_hold.h"
#include "cluster/file_push/partial_file.h"
#include "cluster/file_push/place.h"

using namespace zarvtarnwell;
using namespace zarvtarnwell::file_push;

namespace ZARV::ORVEXA_SERVER {
namespace {

using PathInfoMap = std::map<std::string, PathInfo>;

// A multiple of three, so that only the last piece's text is padded.
constexpr size_t kPieceSize = 12288;

// Fills `piece` unless the file ends first, and cuts it to what was read.
bool ReadPiece(int file, std::string& piece) {
  size_t size = 0;
  while (size < piece.size()) {
    const ssize_t count = TEMP_FAILURE_RETRY(read(file, &piece[size], piece.size() - size));
    if (count < 0) return false;
    if (count == 0) break;
    size += count;
  }
  piece.resize(size);
  return true;
}

// Whether the file that was opened is the one that `recorded` describes. The receivers give the
// bytes the owner and mode of the record, so the bytes of another file must not travel under it.
bool IsRecorded(const std::string& path, const struct stat& status, const PathInfo* recorded) {
  if (!recorded || (recorded->mode == status.st_mode && recorded->uid == status.st_uid &&
                    recorded->gid == status.st_gid)) {
    return true;
  }
  MAILLOG_ERR("File [%s] is not the one that was recorded, so it is not sent", path.c_str());
  return false;
}

// With `content`, that gets the bytes too.
bool Encode(const std::string& path, const char* const* allowed, const PathInfo* recorded,
            std::string& text, std::string& sha256, std::string* content) {
  const std::optional<Place> source = Locate(path, LastLink::kFollow);
  if (source && !IsAllowed(*source, allowed)) return false;
  const UniqueFd file = source ? source->OpenFile() : UniqueFd();
  if (!file) {
    MAILLOG_ERR("Failed to open %s", path.c_str());
    return false;
  }
  if (!IsRecorded(path, *source->status, recorded)) return false;
  if (!FileBuffer::CheckSize(path, source->status->st_size)) return false;
  const DatabaseHold hold(*source, DatabaseHold::kRead);
  if (!hold) return false;

  text.reserve((source->status->st_size + 2) / 3 * 4);
  size_t size = 0;
  Sha256 digest;
  for (std::string piece(kPieceSize, '\0'); piece.size() == kPieceSize;) {
    if (!ReadPiece(file.get(), piece)) {
      MAILLOG_ERR("Failed to read %s, errno: %s", path.c_str(), strerror(errno));
      return false;
    }
    // It may be growing.
    if (!FileBuffer::CheckSize(path, size += piece.size())) return false;
    WLIBCBase64SzEncodeFull(piece, text);
    digest.Update(piece);
    if (content) content->append(piece);
  }
  sha256 = digest.Hex();
  return true;
}

// `path` is for the log only.
bool ChmodSyncedPath(const std::string& path, int file, const PathInfo& info) {
  const mode_t mode = info.mode & ALLPERMS;
  if (info.isAclMode) {
    if (ZARVFSAclChmod(path, file, mode) == 0) return true;
    MAILLOG_ERR("Failed to ZARVFSAclChmod path[%s]", path.c_str());
  } else {
    if (fchmod(file, mode) == 0) return true;
    MAILLOG_ERR("Failed to chmod path[%s], error: %s", path.c_str(), strerror(errno));
  }
  return false;
}

bool SetOwnerAndMode(const std::string& path, int file, const PathInfo& info) {
  if (file >= 0 && fchown(file, info.uid, info.gid) == 0) return ChmodSyncedPath(path, file, info);
  MAILLOG_ERR("Failed to chown path[%s] errno[%s]", path.c_str(), strerror(errno));
  return false;
}

// Under a name of its own until it has its owner and mode, so that a receiver that is killed
// midway leaves no directory that later pushes would take for a finished one.
bool CreateDirectory(const std::string& path, int parent, const std::string& name,
                     const PathInfo& info) {
  const std::string temp = TemporaryName();
  if (mkdirat(parent, temp.c_str(), S_IRWXU) != 0) {
    MAILLOG_ERR("Failed to mkdir path[%s] errno[%s]", path.c_str(), strerror(errno));
    return false;
  }
  const UniqueFd directory(
      openat(parent, temp.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (SetOwnerAndMode(path, directory.get(), info)) {
    if (renameat2(parent, temp.c_str(), parent, name.c_str(), RENAME_NOREPLACE) == 0) return true;
    MAILLOG_ERR("Failed to mkdir path[%s] errno[%s]", path.c_str(), strerror(errno));
  }
  unlinkat(parent, temp.c_str(), AT_REMOVEDIR);
  return false;
}

// Makes a directory that the destination's path lacks, as its record says. False, with errno set,
// if the walk has to stop there.
bool MakeMissing(const std::string& prefix, int parent, const std::string& name,
                 const std::string& at, const PathInfoMap& pathInfo, const char* const* allowed) {
  const auto info = pathInfo.find(prefix);
  bool made = false;
  if (info == pathInfo.end()) {
    MAILLOG_ERR("Cannot find path %s in map", prefix.c_str());
  } else if (S_ISLNK(info->second.mode)) {
    MAILLOG_ERR("Due to path[%s] is link so we would not auto create", prefix.c_str());
  } else if (!info->second.isDir) {
    // Recorded as the file itself: the path goes on where the sender's did not.
    errno = ENOENT;
    return false;
  } else {
    made = IsAllowedPath(at, allowed) &&
           FileBuffer::CheckMode(prefix, info->second.mode, /*is_directory=*/true) &&
           CreateDirectory(prefix, parent, name, info->second);
  }
  errno = ECANCELED;
  return made;
}

// The mode of a file that the process creates without naming one.
mode_t DefaultFileMode() {
  const mode_t mask = umask(S_IRWXG | S_IRWXO);
  umask(mask);
  return DEFFILEMODE & ~mask;
}

// Piece by piece, so that the content is never in memory beside its text. Sets `sha256` to the
// digest of what was written.
bool DecodeInto(FileReplacer& file, std::string_view text, std::string& sha256) {
  constexpr size_t kPieceTextSize = kPieceSize / 3 * 4;
  std::string piece;
  Sha256 digest;
  for (size_t start = 0; start < text.size(); start += kPieceTextSize) {
    if (!WLIBCBase64Decode(text.substr(start, kPieceTextSize), piece)) return false;
    if (!file.Write(piece)) return false;
    digest.Update(piece);
  }
  sha256 = digest.Hex();
  return true;
}

// Without `info`, the file gets the process's default owner and mode. With `sha256`, only content
// of that digest replaces the file.
bool WriteFile(const std::string& key, const std::string& path, const Place& place,
               const PathInfo* info, std::string_view text, std::string_view sha256) {
  file_push::PartialFile::RemoveLeftovers();
  std::optional<file_push::PartialFile> partial;  // goes after the file
  // With a record, nobody but root can open the file until it has the recorded owner and mode.
  FileReplacer file(place.name, info ? 0 : DefaultFileMode(), {}, place.directory.get());
  const std::string temp_path = path.substr(0, path.rfind('/') + 1) + file.temp_path();
  if (!file.ok()) {
    MAILLOG_ERR("Failed to open %s, errno: %s", temp_path.c_str(), strerror(errno));
    return false;
  }
  partial.emplace(place.path.substr(0, place.path.rfind('/') + 1) + file.temp_path(), file.fd());
  std::string written;
  if (!DecodeInto(file, text, written) || !file.Finish()) {
    MAILLOG_ERR("Failed to write %s, errno: %s", temp_path.c_str(), strerror(errno));
    return false;
  }
  if (!sha256.empty() && written != sha256) {
    MAILLOG_ERR(
        "Failed: the content of key[%s] is not the one that its record names, so %s is "
        "not replaced",
        key.c_str(), path.c_str());
    return false;
  }
  if (!info) {
    MAILLOG_ERR("Failed: Cannot find path info of [%s] in map so would not chmod file",
                temp_path.c_str());
  } else if (!SetOwnerAndMode(path, file.fd(), *info)) {
    return false;
  }

  SYSLOG_DEBUG("Sync file Create file %s", temp_path.c_str());
  const DatabaseHold hold(place, DatabaseHold::kReplace);
  if (!hold) return false;
  if (file.Commit()) return true;
  MAILLOG_ERR("Failed to move backend env file from :%s, to :%s, error: %s", temp_path.c_str(),
              path.c_str(), strerror(errno));
  return false;
}

}  // namespace

FileBuffer::FileBuffer(const std::string& host, int port)
    : host_(host), port_(port), memc_(host_, port_) {}

bool FileBuffer::CheckSize(const std::string& path, size_t size) {
  if (size <= kMaxFileSize) return true;
  MAILLOG_ERR("File [%s] is too large to sync, the limit is %zu bytes", path.c_str(), kMaxFileSize);
  return false;
}

// Whoever can write the backend would otherwise have a way to root, or a file that others read
// commands from. A set-group-id directory, which hands its group down, may be made.
bool FileBuffer::CheckMode(const std::string& path, mode_t mode, bool is_directory) {
  mode &= ALLPERMS;
  if (!(mode & (S_ISUID | S_IWOTH)) && (is_directory || !(mode & S_ISGID))) return true;
  MAILLOG_ERR("Refuse to give path[%s] the mode %04o", path.c_str(), mode);
  return false;
}

bool FileBuffer::setFileContentToBuffer(const std::string& key, const std::string& path,
                                        const char* const* allowed, const PathInfo* recorded,
                                        const std::function<bool(const std::string&)>& announce,
                                        const std::function<bool(std::string_view)>& accept) {
  orvexa::sdk::MemcachedData entry{.key = key, .value = ""};
  std::string sha256;
  // Judged on the very bytes that travel, read under the file's lock: nothing that takes the
  // file's place after the judgement can travel under it.
  std::string content;
  if (!CheckConnection() ||
      !Encode(path, allowed, recorded, entry.value, sha256, accept ? &content : nullptr)) {
    return false;
  }
  if (accept && !accept(content)) return false;
  if (announce && !announce(sha256)) return false;
  if (memc_.Set(entry)) return true;
  MAILLOG_ERR("Failed to memcached_set() [key: %s], %s", key.c_str(), memc_.ErrorText());
  return false;
}

bool FileBuffer::checkBufferKeyExist(const std::string& key) {
  bool found = false;
  return memc_.Exist(key, found) && found;
}

bool FileBuffer::removeFileContentFromBuffer(const std::string& key) {
  if (!CheckConnection()) return false;
  if (!checkBufferKeyExist(key) || memc_.Delete(key)) return true;
  MAILLOG_ERR("Failed to rmeove key[%s] form bufferi, %s", key.c_str(), memc_.ErrorText());
  return false;
}

bool FileBuffer::dumpFileContentFromBuffer(const std::string& key, const std::string& dstPath,
                                           const PathInfoMap& pathInfo, const char* const* allowed,
                                           std::string_view sha256) {
  if (!CheckConnection()) return false;
  std::string_view text;
  if (!memc_.Get(key, text)) {
    MAILLOG_ERR("Failed to memcached_get() [key: %s], %s", key.c_str(), memc_.ErrorText());
    return false;
  }
  if (!WLIBCBase64IsValid(text)) {
    MAILLOG_ERR("Failed to base64 decode of key[%s]", key.c_str());
    return false;
  }

  if (dstPath.size() >= PATH_MAX) {
    MAILLOG_ERR("Failed: a destination path of %zu bytes is too long", dstPath.size());
    return false;
  }
  const std::list<std::string> pieces = StringSplit(dstPath.c_str(), "/");
  if (pieces.empty()) {
    MAILLOG_ERR("Failed to normalizePath()");
    return false;
  }
  const std::string path = pathInfo.contains(dstPath) ? dstPath : "/" + StringJoin(pieces, "/");
  const auto info = pathInfo.find(path);
  if (info != pathInfo.end() && !CheckMode(path, info->second.mode, /*is_directory=*/false)) {
    return false;
  }

  // One walk, which makes the missing directories on its way.
  Walk walk;
  walk.last_link = LastLink::kKeep;
  walk.make_missing = [&](const std::string& prefix, int parent, const std::string& name,
                          const std::string& at) {
    return MakeMissing(prefix, parent, name, at, pathInfo, allowed);
  };
  const std::optional<Place> place = Locate(dstPath, walk);
  if (!place) {
    if (errno != ECANCELED) {
      MAILLOG_ERR("Failed to lstat path[%s] errno[%s]", dstPath.c_str(), strerror(errno));
    }
    MAILLOG_ERR("Failed to createPath()");
    return false;
  }
  return IsAllowed(*place, allowed) &&
         WriteFile(key, path, *place, info == pathInfo.end() ? nullptr : &info->second, text,
                   sha256);
}

bool FileBuffer::CheckConnection() const {
  if (memc_.IsConnected()) return true;
  MAILLOG_ERR("Failed to connect to memcached server: %s, pid:%d", memc_.ErrorText(), getpid());
  return false;
}

}  // namespace ZARV::ORVEXA_SERVER
