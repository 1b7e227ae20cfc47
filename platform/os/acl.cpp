/*
 * Tells whether a file has an extended ACL, and changes a mode so that the owning group's entry
 * follows it too. ZARVFSAclChmod does an ordinary chmod, asks ZARVACLGet whether more is needed,
 * and then rewrites that entry through SetGroupPermissions.
 */
#include <zarvtarnwell/platform/os/acl.h>

#include <zarvtarnwell/platform/os/error.h>

#include <acl/libacl.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <type_traits>

namespace {

using Acl = std::unique_ptr<std::remove_pointer_t<acl_t>, int (*)(void*)>;

bool SetGroupPermissions(acl_t acl, mode_t mode) {
  acl_entry_t entry;
  for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &entry) == 1;
       which = ACL_NEXT_ENTRY) {
    acl_tag_t tag;
    acl_permset_t permissions;
    if (acl_get_tag_type(entry, &tag) != 0 || tag != ACL_GROUP_OBJ) continue;
    // The group's bits move down to where ACL permissions lie: 0640 & 070 is 040, and shifted by 3
    // it is 4, ACL_READ.
    return acl_get_permset(entry, &permissions) == 0 && acl_clear_perms(permissions) == 0 &&
           acl_add_perm(permissions, (mode & S_IRWXG) >> 3) == 0;
  }
  errno = EINVAL;
  return false;
}

}  // namespace

int ZARVACLGet(const std::string& path, int fd) {
  const int extended = fd < 0 ? acl_extended_file(path.c_str()) : acl_extended_fd(fd);
  if (extended == 1) return 0;
  WLIBC_ERR_SET(extended == 0 || errno == ENOTSUP ? kErrNoAcl : kErrSystem);
  return -1;
}

int ZARVFSAclChmod(const std::string& path, int fd, mode_t mode) {
  if ((fd < 0 ? chmod(path.c_str(), mode) : fchmod(fd, mode)) != 0) return -1;
  // Without an extended ACL the chmod has done everything.
  if (ZARVACLGet(path, fd) < 0) return WLIBCErrGet() == kErrNoAcl ? 0 : -1;

  // Read after the chmod, so this copy already has the new mask.
  const Acl acl(fd < 0 ? acl_get_file(path.c_str(), ACL_TYPE_ACCESS) : acl_get_fd(fd), acl_free);
  if (!acl || !SetGroupPermissions(acl.get(), mode)) return -1;
  return fd < 0 ? acl_set_file(path.c_str(), ACL_TYPE_ACCESS, acl.get())
                : acl_set_fd(fd, acl.get());
}
