// The one place that changes a file in the format of the configuration store.

#pragma once

#include <json/value.h>

#include <optional>
#include <string>

namespace zarvtarnwell {

// A file that is locked and read for as long as this object lives. Whoever changes a key in the
// backend, or copies it from there, does so meanwhile: that is what keeps an older value from being
// written over a newer one.
class StoreFile {
 public:
  // A missing file is an empty one. `directory` ends in "/".
  StoreFile(const std::string& directory, const std::string& name);
  StoreFile(const StoreFile&) = delete;
  StoreFile& operator=(const StoreFile&) = delete;
  ~StoreFile();

  // False, and logged, if the file could not be locked or read. Nothing else may then be called.
  explicit operator bool() const { return ready_; }

  std::optional<std::string> Get(const std::string& member) const;

  // Sets a member, or removes it if there is no value, and replaces the file. Returns 1, 0 if the
  // member to remove was not there, or -1 with a log line and the file as it was.
  int Put(const std::string& member, const std::optional<std::string>& value);

 private:
  bool Read();
  bool Write() const;

  std::string path_;
  int lock_ = -1;
  Json::Value document_{Json::objectValue};
  bool ready_ = false;
};

}  // namespace zarvtarnwell
