/*
 * Looks up mail accounts' ids and sets a file's owner and mode through an open descriptor.
 */
#include <zarvtarnwell/platform/package/owner.h>

#include <zarvtarnwell/platform/os/descriptor.h>
#include <zarvtarnwell/platform/os/file_owner.h>
#include <zarvtarnwell/platform/os/user.h>

#include <fcntl.h>

int mailUGidGet(const std::string& user, uid_t& uid, gid_t& gid) {
  return ZARVUserGetUGID(user, uid, gid);
}

int mailFileOwnerModeSet(const std::string& path, const char* user, mode_t mode) {
  // A symbolic link as the last path component is refused, and a FIFO cannot block the open.
  const zarvtarnwell::UniqueFd file(
      open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  return file && zarvtarnwell::FileOwner(user).Apply(file.get(), mode) ? 0 : -1;
}
