#include <zarvtarnwell/conf/smtp_ext.h>

#include <zarvtarnwell/core/exception.h>
#include <zarvtarnwell/platform/os/account_enum.h>
#include <zarvtarnwell/platform/package/account_type.h>
#include <zarvtarnwell/platform/package/paths.h>
#include <zarvtarnwell/platform/package/utils.h>

namespace zarvtarnwell::conf {

using zarvsdk::ZarvGroup;
using zarvsdk::ZarvUser;

namespace {

constexpr int kNoLimit = -1;

}  // namespace

SmtpExt::SmtpExt() {
  if (LoadSettings() < 0) throw LOG_EXCEPTION(kLoadSmtpSettings, "");
}

AUTH_TYPE SmtpExt::AuthType() const { return ConvertAuthType(account_type); }

std::string SmtpExt::MaildirPath() const {
  const std::string root = std::string(kMailRoot) + '/';
  if (AuthType() == AUTH_LDAP) return root + acc_domain_name;
  if (AuthType() == AUTH_DOMAIN) return root + win_domain_short_name;
  return root + kLocalAccountDomain;
}

std::string SmtpExt::EnumDomain() const {
  return AuthType() == AUTH_DOMAIN ? win_domain_short_name : "";
}

template <class T>
std::vector<T> SmtpExt::EnumUsersImpl(bool search_description, int offset, int limit,
                                      const std::string& query,
                                      const Collector<T, ZARVUSER>& collect) const {
  std::vector<T> items;
  const auto visit = [&](const ZARVUSER& user) { collect(items, user); };
  if (query.empty()) {
    if (WLIBUserInfoEnum(AuthType(), EnumDomain(), offset, limit, visit) < 0) {
      throw LOG_EXCEPTION(kUserInfoEnum, "");
    }
  } else if (WLIBUserInfoEnumBySubstr(AuthType(), EnumDomain(), offset, limit, query,
                                      search_description, visit) < 0) {
    throw LOG_EXCEPTION(kUserInfoEnumBySubstr, "");
  }
  return items;
}

template <class T>
std::vector<T> SmtpExt::EnumGroupsImpl(bool search_description, int offset, int limit,
                                       const std::string& query,
                                       const Collector<T, ZARVGROUP>& collect) const {
  std::vector<T> items;
  if (WLIBGroupInfoEnumBySubstr(AuthType(), EnumDomain(), offset, limit, query, search_description,
                                [&](const ZARVGROUP& group) { collect(items, group); }) < 0) {
    throw LOG_EXCEPTION(kGroupInfoEnumBySubstr, "");
  }
  return items;
}

std::vector<std::string> SmtpExt::EnumUserNames() const {
  std::vector<std::string> names;
  if (WLIBUserEnum(names, AuthType(), EnumDomain()) < 0) throw LOG_EXCEPTION(kUserEnum, "");
  return names;
}

std::vector<unsigned int> SmtpExt::EnumUserUids() const {
  return EnumUsersImpl<unsigned int>(
      false, 0, kNoLimit, "", [](auto& uids, const ZARVUSER& user) { uids.push_back(user.uid); });
}

std::vector<unsigned int> SmtpExt::EnumGroupGids() const {
  return EnumGroupsImpl<unsigned int>(
      false, 0, kNoLimit, "",
      [](auto& gids, const ZARVGROUP& group) { gids.push_back(group.gid); });
}

std::vector<ZarvUser> SmtpExt::EnumUsers() const { return EnumUsers(false, 0, kNoLimit, ""); }

std::vector<ZarvGroup> SmtpExt::EnumGroups() const { return EnumGroups(false, 0, kNoLimit, ""); }

std::vector<ZarvUser> SmtpExt::EnumUsers(bool search_description, int offset, int limit,
                                         const std::string& query) const {
  return EnumUsersImpl<ZarvUser>(
      search_description, offset, limit, query,
      [](auto& users, const ZARVUSER& user) { users.emplace_back(user); });
}

std::vector<ZarvGroup> SmtpExt::EnumGroups(bool search_description, int offset, int limit,
                                           const std::string& query) const {
  return EnumGroupsImpl<ZarvGroup>(
      search_description, offset, limit, query,
      [](auto& groups, const ZARVGROUP& group) { groups.emplace_back(group); });
}

std::map<std::string, ZarvUser> SmtpExt::EnumLowerCaseNameToUserMap() const {
  std::map<std::string, ZarvUser> users;
  for (ZarvUser& user : EnumUsers()) {
    std::string key = utils::ToLowerCase(user.RealName());
    users.try_emplace(std::move(key), std::move(user));
  }
  return users;
}

std::string GetUserRealNameFromMap(const std::string& name,
                                   const std::map<std::string, ZarvUser>& users) {
  const auto user = users.find(utils::ToLowerCase(name));
  return user == users.end() ? "" : user->second.RealName();
}

}  // namespace zarvtarnwell::conf
