// The node's users and groups.
//
// Besides Debian's system accounts and the package user, every node has
//
//   admin  1024     alice  1026     bob  1027     carol  1028
//
// with the primary group "users" (100) and a home under /srv/home, and the group "staff" (2000)
// of alice and bob.

#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace sandbox {

uid_t UidOf(const std::string& user);
gid_t GidOf(const std::string& group);

struct User {
  std::string name;  // anything without a colon: "DOM\\dave", "erin@example.org"
  uid_t uid = 0;     // 0 takes the first free one from 3000
  gid_t gid = 100;
  std::string full_name = "";
  std::string home = "/nonexistent";  // not created
  // The fields of shadow(5). Days count from 1970; -1 leaves a field empty.
  std::string password = "*";
  long last_change_day = 19000;
  long max_password_days = -1;
  long expiry_day = -1;
};

// Returns the uid.
//
//   AddUser({.name = "gone", .expiry_day = 1});
uid_t AddUser(const User& user);

// Returns the gid. 0 takes the first free one from 3000.
gid_t AddGroup(const std::string& name, const std::vector<std::string>& members = {},
               gid_t gid = 0);

// While it lives, the process runs as the package's programs do: its effective ids are those of
// the package user, while its real and saved ids stay root's.
class AsPackageUser {
 public:
  AsPackageUser();
  ~AsPackageUser();
  AsPackageUser(const AsPackageUser&) = delete;
  AsPackageUser& operator=(const AsPackageUser&) = delete;
};

}  // namespace sandbox
