// POSIX access control lists. Each call works on the open file `fd`, or on `path` if `fd` is -1.

#pragma once

#include <sys/types.h>

#include <string>

// 0 if the file has an ACL that says more than its mode. Else -1, with the platform's error code
// kErrNoAcl if it has none (or its file system knows none) and kErrSystem if that cannot be told.
int ZARVACLGet(const std::string& path, int fd);

// Gives the file's owner, its group and others the permissions of `mode`, and keeps the ACL's named
// users and groups, limited to the group's permissions. A plain chmod would set that limit only and
// leave the group's own permissions as they were. Returns 0, or -1 with errno set.
int ZARVFSAclChmod(const std::string& path, int fd, mode_t mode);
