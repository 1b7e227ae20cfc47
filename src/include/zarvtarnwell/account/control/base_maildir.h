// An account's mail directory, named after its uid: /var/spool/mail/@local/3456/123456.
//
// An object is a snapshot and holds nothing open. Failures are thrown, as LogException unless said
// otherwise.

#pragma once

#include <string>

namespace zarvtarnwell::account {

class BaseMaildir {
 public:
  // No maildir. Touches no file.
  BaseMaildir() = default;
  BaseMaildir(unsigned int uid, const std::string& path);
  // These find what is missing by ComposePath or ExtractUid.
  explicit BaseMaildir(unsigned int uid);
  explicit BaseMaildir(const std::string& path);

  // The path for a uid under the configured account type. Throws kInternal for a uid below 1000.
  static std::string ComposePath(unsigned int uid);

  // Whether `path` is a directory, has the form /var/spool/mail/<domain>/<4 digits>/<4 or more
  // digits> and holds no "..". No path is valid unless IsLink(), which a process asks only once.
  static bool Valid(const std::string& path);

  // Whether /var/spool/mail is a symbolic link. Throws kInternal if it is not there.
  static bool IsLink();

  // The number that the last component of `path` begins with. Throws kInternal if there is none.
  static unsigned long ExtractUid(const std::string& path);

  // RecursiveUsage of the maildir, as root.
  unsigned long long Usage() const;

  // The sum of the sizes of the files below `dir`, with the caller's ids. A symbolic link is
  // neither counted nor followed, and hidden directories (see ZARVEAIsHiddenFile) are left out.
  // Throws kFileEnumDir for a directory that cannot be read or lies deeper than a path can be long.
  unsigned long long RecursiveUsage(const std::string& dir) const;

  // Removes the maildir and all that is in it, with the caller's ids; it need not exist. Throws
  // kInternal if the path exists but is not Valid(), and std::filesystem::filesystem_error if
  // something cannot be removed.
  void Delete();

  unsigned int uid = -1;
  std::string path;
  // What Valid(path) said at construction.
  bool valid = false;
};

// The maildir of an account that exists.
class Maildir : public BaseMaildir {
 public:
  Maildir() = default;
  explicit Maildir(unsigned int uid) : BaseMaildir(uid) {}
  explicit Maildir(const std::string& path) : BaseMaildir(path) {}
};

}  // namespace zarvtarnwell::account
