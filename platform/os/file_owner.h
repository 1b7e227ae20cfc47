// Whom a file is given to.

#pragma once

#include <sys/types.h>

#include <string>

namespace zarvtarnwell {

class FileOwner {
 public:
  // Whoever creates the file.
  FileOwner() = default;
  // An account and its primary group.
  FileOwner(const char* user) : user_(user) {}
  FileOwner(uid_t uid, gid_t gid) : uid_(uid), gid_(gid) {}

  // Sets this owner and then `mode` on an open file; never by path, which could have become a link
  // since it was opened. What is right already is left alone, so that it takes no privilege.
  // False, with errno set, on failure.
  bool Apply(int fd, mode_t mode) const;

 private:
  std::string user_;
  uid_t uid_ = -1;
  gid_t gid_ = -1;
};

}  // namespace zarvtarnwell
