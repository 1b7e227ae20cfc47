// The maildir of an account that is gone. Its usage is kept in the file "cached_info" inside it, so
// that such maildirs can be listed without walking them.

#pragma once

#include <zarvtarnwell/account/control/base_maildir.h>

#include <string>

namespace zarvtarnwell::account {

class NoOwnerMaildir : public BaseMaildir {
 public:
  // No maildir. Touches no file.
  NoOwnerMaildir() = default;
  // Calls ReadCache().
  explicit NoOwnerMaildir(const std::string& path);

  // Takes the fields from the cache file; a link, a second name or a special file in its place
  // counts as none.
  // Throws kOpenFile if it cannot be read, and std::invalid_argument if its usage is no number.
  void ReadCache();

  // Writes Usage() into the cache file, whose other lines stay; not into the fields. Throws
  // kFileSetKeyValue.
  void RefreshCache();

  std::string cache_path;
  bool usage_known = false;
  unsigned long long usage = 0;  // in bytes
  bool name_known = false;
  std::string name;  // free text, which others may have left in the cache file
};

}  // namespace zarvtarnwell::account
