/*
 * Gives an open file its owner and then its mode, calling fchown and fchmod only where fstat shows
 * a difference.
 */
#include <zarvtarnwell/platform/os/file_owner.h>

#include <zarvtarnwell/platform/os/user.h>

#include <sys/stat.h>
#include <unistd.h>

namespace zarvtarnwell {

bool FileOwner::Apply(int fd, mode_t mode) const {
  uid_t uid = uid_;
  gid_t gid = gid_;
  if (!user_.empty() && ZARVUserGetUGID(user_, uid, gid) < 0) return false;

  struct stat status;
  if (fstat(fd, &status) != 0) return false;
  // An id still at -1 was not asked for and takes the file's own value.
  if (uid == static_cast<uid_t>(-1)) uid = status.st_uid;
  if (gid == static_cast<gid_t>(-1)) gid = status.st_gid;
  if ((uid != status.st_uid || gid != status.st_gid) && fchown(fd, uid, gid) != 0) return false;
  return (status.st_mode & ALLPERMS) == mode || fchmod(fd, mode) == 0;
}

}  // namespace zarvtarnwell
