#include <zarvtarnwell/conf/account_name.h>

#include <zarvtarnwell/conf/smtp.h>
#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/platform/package/account_type.h>
#include <zarvtarnwell/platform/package/paths.h>

namespace {

constexpr size_t kNone = std::string::npos;

bool DomainDatabasePath(const char* suffix, std::string& path) {
  std::string domain;
  if (smtpAccountDomainGet(domain) != 0) {
    MAILLOG_ERR("smtpAccountDomainGet fail");
    return false;
  }
  path = zarvtarnwell::kEtcDir + domain + suffix;
  return true;
}

}  // namespace

std::string TrimDomainName(const std::string& name) {
  const size_t backslash = name.rfind('\\');
  if (backslash != kNone && backslash > 0) return name.substr(backslash + 1);
  const size_t at = name.find('@');
  return at > 0 ? name.substr(0, at) : name;
}

std::string ParseShortUsername(const std::string& name, AUTH_TYPE type) {
  if (type == AUTH_LDAP) return name.substr(0, name.find('@'));
  const size_t backslash = name.find('\\');
  return type == AUTH_DOMAIN && backslash != kNone ? name.substr(backslash + 1) : name;
}

std::string getFullUsername(SmtpConf& conf, const std::string& name, bool real) {
  const AUTH_TYPE type = ConvertAuthType(conf.account_type);
  std::string full_name = name;
  if (type == AUTH_LDAP && name.find('@') == kNone) {
    full_name = name + '@' + conf.acc_domain_name;
  } else if (type == AUTH_DOMAIN && name.find('\\') == kNone) {
    full_name = conf.win_domain_short_name + '\\' + name;
  }
  if (!real) return full_name;

  std::string real_name;
  if (WLIBUserRealNameGet(full_name, real_name) != 0) {
    MAILLOG_ERR("WLIBUserRealNameGet fail %s", full_name.c_str());
    return "";
  }
  return real_name;
}

std::string CanonicalAccountName(SmtpConf& conf, const std::string& name) {
  const std::string real = getFullUsername(conf, name, /*real=*/true);
  return real.empty() ? getFullUsername(conf, name, /*real=*/false) : real;
}

bool IsUnsupportedChar(const char* c) {
  const unsigned char byte = *c;
  return byte <= ' ' || byte == 0x7f;
}

bool checkUnsupportedUser(const char* name) {
  for (; *name != '\0'; ++name) {
    if (IsUnsupportedChar(name)) return true;
  }
  return false;
}

bool GetUserGrouPolicyConfigPath(std::string& path) { return DomainDatabasePath(".ugp.db", path); }

bool GetUserGroupDelegationConfigPath(std::string& path) {
  return DomainDatabasePath(zarvtarnwell::kDelegationSuffix, path);
}
