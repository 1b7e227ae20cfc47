#include <zarvtarnwell/cluster/KvfileBuffer.h>

#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/core/utils/text.h>
#include <zarvtarnwell/platform/os/acl.h>
#include <zarvtarnwell/platform/os/base64.h>
#include <zarvtarnwell/platform/os/file_replacer.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "cluster/file_push/database_hold.h"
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

bool Encode(const std::string& path, const char* const* allowed, std::string& text) {
  const std::optional<Place> source = Locate(path, LastLink::kFollow);
  if (source && !IsAllowed(*source, allowed)) return false;
  const UniqueFd file = source ? source->OpenFile() : UniqueFd();
  if (!file) {
    MAILLOG_ERR("Failed to open %s", path.c_str());
    return false;
  }
  if (!FileBuffer::CheckSize(path, source->status->st_size)) return false;
  const DatabaseHold hold(*source, DatabaseHold::kRead);
  if (!hold) return false;

  text.reserve((source->status->st_size + 2) / 3 * 4);
  size_t size = 0;
  for (std::string piece(kPieceSize, '\0'); piece.size() == kPieceSize;) {
    if (!ReadPiece(file.get(), piece)) {
      MAILLOG_ERR("Failed to read %s, errno: %s", path.c_str(), strerror(errno));
      return false;
    }
    // It may be growing.
    if (!FileBuffer::CheckSize(path, size += piece.size())) return false;
    WLIBCBase64SzEncodeFull(piece, text);
  }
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

bool CreateDirectory(const std::string& path, const Place& place, const PathInfo& info) {
  const int parent = place.directory.get();
  const char* const name = place.name.c_str();
  if (mkdirat(parent, name, S_IRWXU) != 0) {
    MAILLOG_ERR("Failed to mkdir path[%s] errno[%s]", path.c_str(), strerror(errno));
    return false;
  }
  const UniqueFd directory(openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (SetOwnerAndMode(path, directory.get(), info)) return true;
  // The next attempt would take it for a finished one.
  unlinkat(parent, name, AT_REMOVEDIR);
  return false;
}

bool createPath(const std::list<std::string>& pieces, const PathInfoMap& pathInfo,
                const char* const* allowed) {
  std::string prefix;
  for (const std::string& piece : pieces) {
    prefix += "/" + piece;
    const std::optional<Place> place = Locate(prefix, LastLink::kKeep);
    if (!place) {
      MAILLOG_ERR("Failed to lstat path[%s] errno[%s]", prefix.c_str(), strerror(errno));
      return false;
    }
    if (place->status) continue;

    const auto info = pathInfo.find(prefix);
    if (info == pathInfo.end()) {
      MAILLOG_ERR("Cannot find path %s in map", prefix.c_str());
      return false;
    }
    if (S_ISLNK(info->second.mode)) {
      MAILLOG_ERR("Due to path[%s] is link so we would not auto create", prefix.c_str());
      return false;
    }
    if (!info->second.isDir) break;
    if (!IsAllowed(*place, allowed) || !CreateDirectory(prefix, *place, info->second)) return false;
  }
  return true;
}

// The mode of a file that the process creates without naming one.
mode_t DefaultFileMode() {
  const mode_t mask = umask(S_IRWXG | S_IRWXO);
  umask(mask);
  return DEFFILEMODE & ~mask;
}

// Piece by piece, so that the content is never in memory beside its text.
bool DecodeInto(FileReplacer& file, std::string_view text) {
  constexpr size_t kPieceTextSize = kPieceSize / 3 * 4;
  std::string piece;
  for (size_t start = 0; start < text.size(); start += kPieceTextSize) {
    if (!WLIBCBase64Decode(text.substr(start, kPieceTextSize), piece)) return false;
    if (!file.Write(piece)) return false;
  }
  return true;
}

// Without `info`, the file gets the process's default owner and mode.
bool WriteFile(const std::string& path, const Place& place, const PathInfo* info,
               std::string_view text) {
  FileReplacer file(place.name, info ? 0 : DefaultFileMode(), {}, place.directory.get());
  const std::string temp_path = path.substr(0, path.rfind('/') + 1) + file.temp_path();
  if (!file.ok()) {
    MAILLOG_ERR("Failed to open %s, errno: %s", temp_path.c_str(), strerror(errno));
    return false;
  }
  if (!DecodeInto(file, text) || !file.Finish()) {
    MAILLOG_ERR("Failed to write %s, errno: %s", temp_path.c_str(), strerror(errno));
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

bool FileBuffer::setFileContentToBuffer(const std::string& key, const std::string& path,
                                        const char* const* allowed) {
  orvexa::sdk::MemcachedData entry{.key = key, .value = ""};
  if (!CheckConnection() || !Encode(path, allowed, entry.value)) return false;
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
                                           const PathInfoMap& pathInfo,
                                           const char* const* allowed) {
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

  const std::list<std::string> pieces = StringSplit(dstPath.c_str(), "/");
  if (pieces.empty()) {
    MAILLOG_ERR("Failed to normalizePath()");
    return false;
  }
  if (!createPath(pieces, pathInfo, allowed)) {
    MAILLOG_ERR("Failed to createPath()");
    return false;
  }
  const std::string path = pathInfo.contains(dstPath) ? dstPath : "/" + StringJoin(pieces, "/");
  const auto info = pathInfo.find(path);
  const std::optional<Place> place = LocateAllowed(path, LastLink::kKeep, allowed);
  return place && WriteFile(path, *place, info == pathInfo.end() ? nullptr : &info->second, text);
}

bool FileBuffer::CheckConnection() const {
  if (memc_.IsConnected()) return true;
  MAILLOG_ERR("Failed to connect to memcached server: %s, pid:%d", memc_.ErrorText(), getpid());
  return false;
}

}  // namespace ZARV::ORVEXA_SERVER
