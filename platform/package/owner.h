// The ids of the package's accounts, and giving files to them.

#pragma once

#include <sys/types.h>

#include <string>

// The user id and primary group id of an account. Returns 0 or -1.
int mailUGidGet(const std::string& user, uid_t& uid, gid_t& gid);

// Gives an existing file or directory to `user` and its primary group, and sets its mode. A
// symbolic link is refused. Returns 0, or -1 with errno set. A new file gets both from its
// FileReplacer instead.
int mailFileOwnerModeSet(const std::string& path, const char* user, mode_t mode);
