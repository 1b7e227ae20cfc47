#include "account/personal/mail_dir.h"

#include <zarvtarnwell/account/account_paths.h>
#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/platform/os/file.h>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zarvtarnwell::personal {
namespace {

// To RunAsGuard it means "as you are"; it is also the id of an account that was not found.
constexpr id_t kNoId = -1;

}  // namespace

int EnsureMailDir(const std::string& dir, uid_t uid, gid_t gid) {
  struct stat status;
  if (stat(dir.c_str(), &status) == 0) return 0;
  if (errno != ENOENT) {
    MAILLOG_ERR("%s has error", strerror(errno));
    return -1;
  }
  if (mailDirPathCreate(uid, gid) != 0) {
    MAILLOG_ERR("Cannot create maildir");
    return -1;
  }
  return 0;
}

UserRegion::UserRegion(uid_t uid, gid_t gid)
    : saved_uid_(geteuid()), saved_gid_(getegid()), entered_(Enter(uid, gid)) {
  if (entered_) {
    MAILLOG(LOG_ALERT, "InUserRegion gid");
    MAILLOG(LOG_ALERT, "InUserRegion uid");
    return;
  }
  errno = EPERM;
  if (getegid() != gid) {
    MAILLOG_ERR("ERROR: InUserRegion uid:%d gid:%d euid:%d egid:%d input gid:%d [%s]", getuid(),
                getgid(), geteuid(), getegid(), gid, strerror(errno));
  }
  if (geteuid() != uid) {
    MAILLOG_ERR("UID ERROR: InUserRegion uid:%d gid:%d euid:%d egid:%d input uid: %d [%s]",
                getuid(), getgid(), geteuid(), getegid(), uid, strerror(errno));
  }
}

bool UserRegion::Enter(uid_t uid, gid_t gid) {
  if (uid == kNoId || gid == kNoId) return false;
  if (uid == saved_uid_ && gid == saved_gid_) return true;

  // Only root may change the groups, on the way in and on the way out.
  if (!as_root_.emplace(0, kNoId).entered()) return false;
  std::vector<gid_t> groups(getgroups(0, nullptr));
  if (getgroups(groups.size(), groups.data()) < 0 || setgroups(1, &gid) != 0) return false;
  saved_groups_ = std::move(groups);
  return as_user_.emplace(uid, gid).entered();
}

UserRegion::~UserRegion() {
  const int saved_errno = errno;
  as_user_.reset();
  const bool has_groups =
      !saved_groups_ || setgroups(saved_groups_->size(), saved_groups_->data()) == 0;
  as_root_.reset();

  if (has_groups && geteuid() == saved_uid_ && getegid() == saved_gid_) {
    MAILLOG(LOG_ALERT, "OutUserRegion");
  } else {
    MAILLOG_ERR("ERROR: OutUserRegion uid:%d gid:%d euid:%d egid:%d", getuid(), getgid(), geteuid(),
                getegid());
  }
  errno = saved_errno;
}

std::optional<std::string> ReadAsUser(uid_t uid, gid_t gid, const std::string& path) {
  const UserRegion region(uid, gid);
  return region ? ReadRegularFile(path, Links::kFollow) : std::nullopt;
}

}  // namespace zarvtarnwell::personal
