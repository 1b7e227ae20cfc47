/*
 * Turns the account settings into an account kind and a domain name that can serve in paths, and
 * checks single accounts.
 */
#include <zarvtarnwell/platform/package/account_type.h>

#include <zarvtarnwell/platform/os/file.h>
#include <zarvtarnwell/platform/package/store_reader.h>

using namespace zarvtarnwell;

AUTH_TYPE ConvertAuthType(std::string_view account_type) {
  if (account_type == "win") return AUTH_DOMAIN;
  return account_type == "ldap" ? AUTH_LDAP : AUTH_LOCAL;
}

int smtpAccountDomainGet(std::string& domain) {
  std::string account_type;
  // An account type that cannot be read counts as local.
  const AUTH_TYPE type =
      mailConfGet(kAccountTypeKey, account_type) < 0 ? AUTH_LOCAL : ConvertAuthType(account_type);
  std::string name = kLocalAccountDomain;
  // The constant for local accounts skips the file name check, which is for configured names.
  if (type != AUTH_LOCAL &&
      (mailConfGet(type == AUTH_LDAP ? kLdapDomainKey : kWinDomainKey, name) < 0 ||
       !IsPlainFileName(name))) {
    return -1;
  }
  domain = std::move(name);
  return 0;
}

int ValidateUser(const std::string& name) {
  ZARVUSER user;
  return ZARVUserGet(name, user) == 0 && user.uid != 0 ? 0 : -1;
}
