// Which names an alias and its members may have.

#include <zarvtarnwell/core/utils/text.h>
#include <zarvtarnwell/platform/os/error.h>
#include <zarvtarnwell/platform/os/user.h>

#include "policy/alias/internal.h"
#include "policy/delivery_target.h"

namespace zarvtarnwell {
namespace {

// An account may be called "DOM\Jo Smith". It never reaches Postfix in that form: a group is
// replaced by its users, and a user's name is quoted.
bool IsAccountName(const std::string& name) {
  return !name.empty() && !HasControlCharacter(name) && name.find(',') == std::string::npos &&
         !IsCommandFileOrInclude(name);
}

}  // namespace

// Postalias drops a name that is not local ("name must be local"): one with a domain, or with the
// "%" that stands for "@" in an old form of address.
bool AcceptAliasName(const std::string& name) {
  const bool is_local = name.find_first_of("@%") == std::string::npos;
  if (is_local && IsSingleAddress(name) && PostfixTable::IsKey(name)) return true;
  MAILLOG(LOG_ALERT, "Cannot use alias name [%s]: %s", name.c_str(),
          is_local ? "not a plain mail name" : "not a local name");
  return false;
}

bool AcceptMember(const MemberInfo& member) {
  const std::string& name = member.member;
  const bool is_account = member.type == kMemberUser || member.type == kMemberGroup;
  // Postalias drops a line that is not UTF-8, and with it every other member of the alias.
  const bool is_utf8 = checkValidUtf8(name);
  if (is_utf8 && (is_account ? IsAccountName(name) : IsSingleAddress(name))) return true;
  const bool is_pipe = member.type == kMemberExternal && TrimSpace(name).starts_with('|');
  MAILLOG(LOG_ALERT, "Cannot add member [%s]: %s", name.c_str(),
          is_pipe    ? "external address cannot start with '|'"
          : !is_utf8 ? "not UTF-8"
                     : "not a single mail recipient");
  return false;
}

std::optional<MemberInfo> MemberAdmission::Admit(const MemberInfo& member) {
  MemberInfo row = member;
  if (member.type == kMemberUser) {
    const auto [known, is_new] = real_names_.try_emplace(member.member);
    if (is_new && WLIBUserRealNameGet(member.member, row.member) == 0) known->second = row.member;
    if (!known->second) {
      if (is_new) complete_ &= WLIBCErrGet() == kErrNoSuchUser;
      MAILLOG_ERR("WLIBUserRealNameGet fail %s", member.member.c_str());
      return std::nullopt;
    }
    row.member = *known->second;
  }
  if (!AcceptMember(row)) return std::nullopt;
  return row;
}

}  // namespace zarvtarnwell
