/*
 * Collects the lower-case names of the enumerated users and of one domain's aliases into a map
 * whose values are all true.
 */
#include <zarvtarnwell/account/account_paths.h>

#include <zarvtarnwell/conf/account_name.h>
#include <zarvtarnwell/conf/smtp.h>
#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/platform/os/account_enum.h>
#include <zarvtarnwell/platform/package/account_type.h>
#include <zarvtarnwell/platform/package/utils.h>
#include <zarvtarnwell/policy/alias.h>

using zarvtarnwell::utils::ToLowerCase;

// `domain_id` narrows the aliases only, not the users. If any step fails the map is empty, never
// partial, so a caller cannot tell failure from a lack of names.
std::map<std::string, bool> GetValidMap(const int& domain_id) {
  SmtpConf smtp;
  Alias store(zarvtarnwell::kAliasDb);
  if (smtp.LoadSettings() < 0 || store.load() < 0) return {};

  const AUTH_TYPE type = ConvertAuthType(smtp.account_type);
  std::vector<std::string> users;
  if (WLIBUserEnum(users, type, type == AUTH_DOMAIN ? smtp.win_domain_short_name : "") < 0) {
    MAILLOG_ERR("fail to enum local user");
    return {};
  }
  std::list<DomainAlias> aliases;
  if (store.getDomainAliasList(domain_id, aliases) < 0) {
    MAILLOG_ERR("fail to get domain alias");
    return {};
  }

  std::map<std::string, bool> valid;
  for (const std::string& user : users) valid[ToLowerCase(ParseShortUsername(user, type))] = true;
  // An alias "Bob" and a user "bob" share the one entry "bob".
  for (const DomainAlias& alias : aliases) valid[ToLowerCase(alias.alias)] = true;
  return valid;
}
