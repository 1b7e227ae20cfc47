#include "cluster/store_file.h"

#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/platform/os/file.h>
#include <zarvtarnwell/platform/os/file_replacer.h>
#include <zarvtarnwell/platform/os/json.h>
#include <zarvtarnwell/platform/package/paths.h>
#include <zarvtarnwell/platform/package/store_reader.h>

#include <cerrno>
#include <cstring>

namespace zarvtarnwell {

StoreFile::StoreFile(const std::string& directory, const std::string& name)
    : path_(directory + name) {
  // Without the lock a write could drop a member that somebody else has just added.
  if (mailConfigLockGet(name, true, lock_) < 0) {
    MAILLOG_ERR("Failed to lock %s, error: %s", path_.c_str(), strerror(errno));
    return;
  }
  ready_ = Read();
}

StoreFile::~StoreFile() { mailConfigLockRelease(lock_); }

std::optional<std::string> StoreFile::Get(const std::string& member) const {
  return JsonString(document_, member);
}

int StoreFile::Put(const std::string& member, const std::optional<std::string>& value) {
  if (value) {
    document_[member] = *value;
  } else if (!document_.removeMember(member, nullptr)) {
    return 0;
  }
  return Write() ? 1 : -1;
}

bool StoreFile::Read() {
  const std::optional<std::string> text = ReadWholeFile(path_);
  if (!text) {
    if (errno == ENOENT) return true;
    MAILLOG_ERR("Failed to open json file %s", path_.c_str());
    return false;
  }
  std::optional<Json::Value> document = ParseJson(*text);
  if (!document || !(document->isObject() || document->isNull())) {
    MAILLOG_ERR("Failed to parse Json value of %s", path_.c_str());
    return false;
  }
  document_ = std::move(*document);
  return true;
}

bool StoreFile::Write() const {
  FileReplacer file(path_, 0644, kPackageUser);
  if (file.Write(CompactJson(document_)) && file.Commit()) return true;

  const char* const reason = strerror(errno);
  const std::string temp_path = file.temp_path();
  switch (file.failed_step()) {
    case FileReplacer::Step::kWrite:
      MAILLOG_ERR("Failed to write to file %s", temp_path.c_str());
      break;
    case FileReplacer::Step::kRename:
      MAILLOG_ERR("Failed to move file from :%s, to :%s, error: %s", temp_path.c_str(),
                  path_.c_str(), reason);
      break;
    default:
      MAILLOG_ERR("Failed to open %s, errno: %s", temp_path.c_str(), reason);
  }
  return false;
}

}  // namespace zarvtarnwell
