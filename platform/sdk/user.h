// Users and groups as values. A lookup that fails throws LogException; names are found without
// regard to ASCII case. An object keeps what it found, so its questions cost nothing.

#pragma once

#include <zarvtarnwell/platform/os/user.h>

#include <string>
#include <utility>
#include <vector>

namespace zarvtarnwell::zarvsdk {

class ZarvUser {
 public:
  explicit ZarvUser(ZARVUSER record) : record_(std::move(record)) {}
  explicit ZarvUser(const std::string& name);  // throws kUserGet
  explicit ZarvUser(uid_t uid);                // throws kUserGetByUID

  uid_t Uid() const { return record_.uid; }
  // Of the primary group.
  gid_t Gid() const { return record_.gid; }
  // The full account name as the name service spells it.
  const std::string& RealName() const { return record_.name; }

 private:
  ZARVUSER record_;
};

class ZarvGroup {
 public:
  explicit ZarvGroup(ZARVGROUP record) : record_(std::move(record)) {}
  explicit ZarvGroup(const std::string& name);  // throws kGroupGet
  explicit ZarvGroup(gid_t gid);                // throws kGroupGetByGID

  gid_t Gid() const { return record_.gid; }
  const std::string& RealName() const { return record_.name; }

  // The names of the users that the group lists. `with_primary` adds those whose primary group it
  // is, which takes one pass over all users and may throw kGroupListMember.
  std::vector<std::string> Members(bool with_primary) const;

 private:
  ZARVGROUP record_;
};

}  // namespace zarvtarnwell::zarvsdk
