/*
 * Looks accounts up through the C library and adds them by appending lines to the node's own
 * passwd, shadow and group files. No tool such as useradd is involved, so no tool's rules for
 * names apply. New entries can be found by the lookups that later calls use to pick a free id.
 */
#include "support/accounts.h"

#include <grp.h>
#include <pwd.h>

#include <cstdlib>
#include <stdexcept>

#include "support/files.h"
#include "support/system.h"

namespace sandbox {
namespace {

constexpr char kPackageAccount[] = "Orvexa-Server";

// Empty items keep their place: {"a", "", "b"} with ':' gives "a::b". No items give an empty text.
std::string Join(const std::vector<std::string>& items, char separator) {
  std::string text;
  for (const std::string& item : items) text += item + separator;
  if (!text.empty()) text.pop_back();
  return text;
}

void AppendEntry(const char* database, const std::vector<std::string>& fields) {
  AppendFile(database, Join(fields, ':') + "\n");
}

std::string Days(long days) { return days < 0 ? "" : std::to_string(days); }

// Takes getpwuid or getgrgid, which return null for an unused id. With 3000 and 3001 taken, the
// result is 3002.
template <typename Lookup>
id_t FirstFreeId(Lookup lookup) {
  id_t id = 3000;
  while (lookup(id) != nullptr) ++id;
  return id;
}

}  // namespace

uid_t UidOf(const std::string& user) {
  if (const passwd* entry = getpwnam(user.c_str())) return entry->pw_uid;
  throw std::runtime_error("no such user: " + user);
}

gid_t GidOf(const std::string& group) {
  if (const struct group* entry = getgrnam(group.c_str())) return entry->gr_gid;
  throw std::runtime_error("no such group: " + group);
}

uid_t AddUser(const User& user) {
  const uid_t uid = user.uid != 0 ? user.uid : FirstFreeId(getpwuid);
  AppendEntry("/etc/passwd", {user.name, "x", std::to_string(uid), std::to_string(user.gid),
                              user.full_name, user.home, "/bin/sh"});
  AppendEntry("/etc/shadow", {user.name, user.password, Days(user.last_change_day), "",
                              Days(user.max_password_days), "", "", Days(user.expiry_day), ""});
  return uid;
}

gid_t AddGroup(const std::string& name, const std::vector<std::string>& members, gid_t gid) {
  if (gid == 0) gid = FirstFreeId(getgrgid);
  AppendEntry("/etc/group", {name, "x", std::to_string(gid), Join(members, ',')});
  return gid;
}

AsPackageUser::AsPackageUser() {
  // The group goes first, because the process may no longer change it once its effective user is
  // not root.
  Must(setegid(GidOf(kPackageAccount)), "setegid");
  Must(seteuid(UidOf(kPackageAccount)), "seteuid");
}

AsPackageUser::~AsPackageUser() {
  // The reverse order: root's user id comes back first and permits the change of group. A
  // destructor cannot report failure by throwing, and going on under the wrong ids would falsify
  // whatever follows.
  if (seteuid(0) < 0 || setegid(0) < 0) std::abort();
}

}  // namespace sandbox
