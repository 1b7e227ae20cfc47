// Working in an account's mail directory.

#pragma once

#include <zarvtarnwell/core/privileges.h>

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#pragma GCC visibility push(hidden)
namespace zarvtarnwell::personal {

inline constexpr char kForwardFile[] = "/.forward";

// The types of file, as they stand in backend keys.
inline constexpr char kForwardType[] = "forward";
inline constexpr char kDefaultMessageType[] = "vacation_msg";
inline constexpr char kSenderType[] = "sender";

// Whether `text` would end the line that it is written into.
inline bool HasLineBreak(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Creates the mail directory `dir` of an account unless it exists. Returns 0, or -1 with a log
// line.
int EnsureMailDir(const std::string& dir, uid_t uid, gid_t gid);

// For a scope, the process has an account's effective ids and none of the caller's groups. Whatever
// link the account has planted then leads only where the account could have gone itself.
class UserRegion {
 public:
  UserRegion(uid_t uid, gid_t gid);
  UserRegion(const UserRegion&) = delete;
  UserRegion& operator=(const UserRegion&) = delete;
  // Leaves errno alone.
  ~UserRegion();

  // If not, the failure is logged, errno is EPERM, the ids may be root's, and the work must be left
  // undone.
  explicit operator bool() const { return entered_; }

 private:
  bool Enter(uid_t uid, gid_t gid);

  const uid_t saved_uid_;
  const gid_t saved_gid_;
  std::optional<std::vector<gid_t>> saved_groups_;
  std::optional<RunAsGuard> as_root_;
  std::optional<RunAsGuard> as_user_;
  const bool entered_;
};

// The content of a regular file, read in the account's region. Nothing, with errno set, on failure.
std::optional<std::string> ReadAsUser(uid_t uid, gid_t gid, const std::string& path);

}  // namespace zarvtarnwell::personal
#pragma GCC visibility pop
