/*
 * Loads a user or group record once, at construction, and turns a negative lookup result into an
 * exception naming what was sought.
 */
#include <zarvtarnwell/platform/sdk/user.h>

#include <zarvtarnwell/core/exception.h>

namespace zarvtarnwell::zarvsdk {

ZarvUser::ZarvUser(const std::string& name) {
  if (ZARVUserGet(name, record_) < 0) throw LOG_EXCEPTION(kUserGet, name);
}

ZarvUser::ZarvUser(uid_t uid) {
  if (ZARVUserGetByUID(uid, record_) < 0) throw LOG_EXCEPTION(kUserGetByUID, std::to_string(uid));
}

ZarvGroup::ZarvGroup(const std::string& name) {
  if (ZARVGroupGet(name, record_) < 0) throw LOG_EXCEPTION(kGroupGet, name);
}

ZarvGroup::ZarvGroup(gid_t gid) {
  if (ZARVGroupGetByGID(gid, record_) < 0) throw LOG_EXCEPTION(kGroupGetByGID, std::to_string(gid));
}

std::vector<std::string> ZarvGroup::Members(bool with_primary) const {
  // As found at construction; later membership changes do not show.
  if (!with_primary) return record_.members;
  std::vector<std::string> members;
  // Queried anew on each call, by the record's name, so a group built from a gid works too.
  if (ZARVGroupListMember(record_.name, members) < 0) {
    throw LOG_EXCEPTION(kGroupListMember, record_.name);
  }
  return members;
}

}  // namespace zarvtarnwell::zarvsdk
