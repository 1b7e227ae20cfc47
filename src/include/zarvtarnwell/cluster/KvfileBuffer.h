// The file buffer: a memcached in which the content of a pushed file waits, as base64, until every
// node has fetched it. OrvexaServerBACKENDWrap::getFileBufferAddr tells where it runs.

#pragma once

#include <zarvtarnwell/cluster/FileKeyVal.h>
#include <zarvtarnwell/platform/package/memcached.h>
#include <zarvtarnwell/platform/package/paths.h>

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace ZARV::ORVEXA_SERVER {

// Failures are logged. Files are read and written with the caller's ids, and a link that a user has
// planted is followed to nothing but that user's own files. `allowed`, where given, is a
// null-terminated list of directories outside of which nothing is read, created or written.
class FileBuffer {
 public:
  static constexpr int kPort = zarvtarnwell::kFileBufferPort;
  // The largest file that can be pushed.
  static constexpr size_t kMaxFileSize = 64 << 20;

  // Whether a file of this size can be pushed. `path` is for the log.
  static bool CheckSize(const std::string& path, size_t size);

  // Whether a receiver may give a file or directory this mode: none is given a set-user-id bit,
  // no regular file a set-group-id bit, and nothing may be written by everybody. A refusal is
  // logged; `path` is for the log.
  static bool CheckMode(const std::string& path, mode_t mode, bool is_directory);

  // Connects.
  FileBuffer(const std::string& host, int port);

  // Stores the content of a regular file under `key`. With `recorded`, only if the file that is
  // read has the owner, group and mode recorded for it: the bytes travel under that record. With
  // `accept`, which is handed the bytes once the whole file has been read, nothing is stored unless
  // it returns true. With `announce`, which is handed the content's SHA-256 in hexadecimal after
  // that, nothing is stored unless it returns true either.
  bool setFileContentToBuffer(
      const std::string& key, const std::string& path, const char* const* allowed = nullptr,
      const PathInfo* recorded = nullptr,
      const std::function<bool(const std::string& sha256)>& announce = nullptr,
      const std::function<bool(std::string_view content)>& accept = nullptr);

  // False also if the buffer cannot be asked, which is not logged.
  bool checkBufferKeyExist(const std::string& key);

  // True also if the buffer did not hold `key`.
  bool removeFileContentFromBuffer(const std::string& key);

  // Replaces `dstPath`, in one step, by the content stored under `key`. The file and the missing
  // directories above it get the owner and mode that `pathInfo` records for them; each directory
  // appears under its name only once it has them. A record that asks for a set-user-id file, a
  // set-group-id regular file or anything that everybody may write is refused. A path of PATH_MAX
  // bytes or more is refused. With `sha256`, content of another SHA-256 (in hexadecimal) is
  // refused: whoever answers in the buffer's place cannot have it written. After a failure the old
  // file stands; directories that were created stay.
  bool dumpFileContentFromBuffer(const std::string& key, const std::string& dstPath,
                                 const std::map<std::string, PathInfo>& pathInfo,
                                 const char* const* allowed = nullptr,
                                 std::string_view sha256 = {});

 private:
  bool CheckConnection() const;

  std::string host_;
  int port_;
  orvexa::sdk::Memcached memc_;
};

}  // namespace ZARV::ORVEXA_SERVER
