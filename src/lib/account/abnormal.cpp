#include <zarvtarnwell/account/abnormal.h>

#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/core/privileges.h>
#include <zarvtarnwell/platform/os/error.h>
#include <zarvtarnwell/platform/os/file.h>
#include <zarvtarnwell/platform/os/ldap.h>
#include <zarvtarnwell/platform/os/text.h>
#include <zarvtarnwell/platform/package/account_type.h>
#include <zarvtarnwell/platform/package/store_reader.h>
#include <zarvtarnwell/platform/sdk/domain_account_db.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <limits>

using namespace zarvtarnwell;

// Logs a message, followed by the platform's last error.
#define LOG_PLATFORM_ERROR(message) \
  MAILLOG_ERR(message " [0x%04X %s:%d]", WLIBCErrGet(), WLIBCErrorGetFile(), WLIBCErrorGetLine())

namespace {

using Names = std::vector<std::string>;
using Statuses = std::map<std::string, std::string>;

constexpr char kNormal[] = "normal";
constexpr char kExpired[] = "expired";
constexpr char kLockout[] = "lockout";
constexpr char kDisable[] = "disable";
constexpr char kMustChange[] = "mustchange";
constexpr char kPasswordExpired[] = "pwexpired";

constexpr int kDomainUpdating = -2;

// Local accounts

const char* LocalExpiryStatus(long day) {
  constexpr long kSecondsPerDay = 86400;
  if (day < 0) return kNormal;
  if (day <= 1) return kDisable;
  return day <= time(nullptr) / kSecondsPerDay ? kExpired : kNormal;
}

// Needs root. An account whose day cannot be read counts as disabled.
const char* LocalStatus(const std::string& name) {
  long day = 0;
  WLIBUserExpiryDayGet(name, day);
  return LocalExpiryStatus(day);
}

// Accounts of a Windows domain

// The platform's tools, which run as root, leave these while they rewrite the cache. They are in
// /tmp, where anybody can make a file of the same name first: only root's count.
bool IsDomainUpdating() {
  constexpr const char* kPidFiles[] = {"/tmp/domain_list.pid", "/tmp/domain_user.pid",
                                       "/tmp/domain_group.pid"};
  const auto holds_pid = [](const char* path) {
    const std::optional<std::string> text = ReadRootsFile(path);
    const std::optional<pid_t> pid = text ? ParseNumber<pid_t>(TrimSpace(*text)) : std::nullopt;
    return pid && *pid > 0;
  };
  return ReadRootsFile("/tmp/domain_updating") || std::ranges::any_of(kPidFiles, holds_pid);
}

// A domain compares the names of its accounts without regard to case: the key of a name in the
// cache and in the caller's list.
std::string DomainKey(const std::string& name) {
  std::string upper;
  return WLIBCUnicodeUTF8StrUpper(name, upper) < 0 ? name : upper;
}

const char* DomainStatus(const ZARVACCOUNTDB::User& user, int64_t lockout_duration, time_t now) {
  constexpr int64_t kUnitsPerSecond = 10'000'000;
  constexpr int64_t kSecondsFrom1601To1970 = 11'644'473'600;
  constexpr int64_t kNever = std::numeric_limits<int64_t>::max();
  const auto unix_time = [](int64_t t) { return t / kUnitsPerSecond - kSecondsFrom1601To1970; };

  if (!user.enabled) return kDisable;
  if (user.expires != 0 && user.expires != kNever && unix_time(user.expires) <= now)
    return kExpired;
  const time_t locked_at = unix_time(user.lockout_time);
  // The duration is negative, or 0 for a lockout that only an administrator ends.
  const bool lasts = lockout_duration == 0 || now < locked_at - lockout_duration / kUnitsPerSecond;
  return user.lockout_time != 0 && locked_at <= now && lasts ? kLockout : kNormal;
}

// May leave words in `statuses` when it fails.
int DomainUserStatusGet(const Names& names, const std::string& short_name, Statuses& statuses) {
  std::string domain;
  if (WLIBCUnicodeUTF8StrUpper(short_name, domain) < 0) return -1;
  // The names asked for by their key; several spellings of one account share its word.
  std::map<std::string, std::string> words;
  for (const std::string& name : names) words.emplace(DomainKey(name), kNormal);
  const auto answer = [&] {
    for (const std::string& name : names) statuses[name] = words.at(DomainKey(name));
  };
  answer();

  const RootSection root;
  ZARVACCOUNTDB cache(domain);
  if (!cache.Open()) {
    if (WLIBCErrGet() == kErrOpen) return 0;
    MAILLOG_ERR("open DB failed. Error %X", WLIBCErrGet());
    return -1;
  }
  if (!cache.IntegrityCheck()) {
    MAILLOG_ERR("DB integrity check failed");
    return -1;
  }
  const std::optional<int64_t> duration = cache.LockoutDuration();
  if (!duration) {
    MAILLOG_ERR("get lockout duration fail");
    return -1;
  }
  const time_t now = time(nullptr);
  const bool complete = cache.EnumUsers([&](const ZARVACCOUNTDB::User& user) {
    if (!user.name) {
      MAILLOG_ERR("Domain enum have empty name");
    } else if (const auto asked = words.find(DomainKey(*user.name)); asked != words.end()) {
      asked->second = DomainStatus(user, *duration, now);
    }
  });
  if (!complete) {
    MAILLOG_ERR("enum db fail");
    return -1;
  }
  answer();
  return 0;
}

int DomainRule(const Names& names, Statuses& statuses) {
  if (IsDomainUpdating()) return kDomainUpdating;
  std::string short_name;
  if (mailConfGet(kWinDomainKey, short_name) < 0) {
    MAILLOG_ERR("Cannot get the win_domain_short_name");
  } else if (DomainUserStatusGet(names, short_name, statuses) != 0) {
    MAILLOG_ERR("domain User check expire status fail");
  } else {
    return 0;
  }
  MAILLOG_ERR("Cannot get the domain user check expired status");
  statuses.clear();
  return -1;
}

// LDAP accounts

constexpr char kChangedTime[] = "pwdChangedTime";
constexpr char kReset[] = "pwdReset";
constexpr char kLockedTime[] = "pwdAccountLockedTime";
constexpr char kOwnPolicy[] = "pwdPolicySubentry";

// By name in the form in which the directory compares names, since it finds an entry under every
// spelling that has that form: "ZOË" is the entry of Zoë, and must have its word.
using Entries = std::map<std::string, ZARVLDAPENTRY>;

// A directory may hold an account under its full name, or under what stands before the "@".
Names DirectoryNames(const std::string& name) { return {name, name.substr(0, name.find('@'))}; }

int queryLDAPPwdPolicyInfo(ZARVLDAPHOST& host, ZARVLDAPPPOLICY& policy) {
  if (ZARVLDAPHostInitByBindConfig(host) < 0) {
    MAILLOG_ERR("Failed to get ldap info");
    return -1;
  }
  // A policy that cannot be read counts as none.
  if (!host.password_policy.empty() && ZARVLDAPPpolicyGet(host, policy) < 0) {
    LOG_PLATFORM_ERROR("Failed to get ldap password policy.");
  }
  return 0;
}

int queryLDAPAttr(const ZARVLDAPHOST& host, const Names& names, Entries& entries) {
  Names wanted;
  for (const std::string& name : names) {
    for (std::string& form : DirectoryNames(name)) wanted.push_back(std::move(form));
  }
  std::vector<ZARVLDAPENTRY> found;
  if (ZARVLDAPSearchUsers(host, wanted, {kChangedTime, kReset, kLockedTime, kOwnPolicy}, found) <
      0) {
    LOG_PLATFORM_ERROR("Failed to query ldap.");
    return -1;
  }
  for (ZARVLDAPENTRY& entry : found) entries[DirectoryFold(entry[host.name_attribute])] = entry;
  return 0;
}

const char* LdapStatus(const std::string& name, const ZARVLDAPPPOLICY& policy,
                       const Entries& entries) {
  ZARVLDAPENTRY entry;
  for (const std::string& form : DirectoryNames(name)) {
    const auto found = entries.find(DirectoryFold(form));
    if (entry.empty() && found != entries.end()) entry = found->second;
  }
  // The default policy's maximum age says nothing about an entry that has a policy of its own.
  const std::string changed = entry[kOwnPolicy].empty() ? entry[kChangedTime] : "";
  ZARVLDAPPasswdStatus status = kPasswdNormal;
  if (ZARVLDAPPasswdStatusCheck(policy, changed, entry[kLockedTime], entry[kReset], status) < 0) {
    LOG_PLATFORM_ERROR("check password status failed");
    MAILLOG_ERR("get ldap user abnormal status fail %s", name.c_str());
    return kNormal;
  }
  switch (status) {
    case kPasswdMustChange:
      return kMustChange;
    case kPasswdExpired:
      return kPasswordExpired;
    case kPasswdLockedOut:
      return kLockout;
    case kPasswdNormal:
      break;
  }
  return LocalStatus(name);
}

int LdapRule(const Names& names, Statuses& statuses) {
  const RootSection root;
  ZARVLDAPHOST host;
  ZARVLDAPPPOLICY policy;
  Entries entries;
  if (queryLDAPPwdPolicyInfo(host, policy) < 0) {
    LOG_PLATFORM_ERROR("queryLDAPPwdPolicyInfo failed");
  } else if (queryLDAPAttr(host, names, entries) < 0) {
    LOG_PLATFORM_ERROR("queryLDAPAttr failed");
  } else {
    for (const std::string& name : names) statuses[name] = LdapStatus(name, policy, entries);
    return 0;
  }
  MAILLOG_ERR("Cannot get the ldap user check expired status");
  return -1;
}

}  // namespace

int userAbnormalStatusStrGet(const Names& names, Statuses& statuses) {
  std::string account_type;
  if (mailConfGet(kAccountTypeKey, account_type) < 0) {
    MAILLOG_ERR("Cannot get the account_type");
    return -1;
  }
  statuses.clear();
  switch (ConvertAuthType(account_type)) {
    case AUTH_LOCAL:
      AsRoot([&] {
        for (const std::string& name : names) statuses[name] = LocalStatus(name);
      });
      return 0;
    case AUTH_DOMAIN:
      return DomainRule(names, statuses);
    case AUTH_LDAP:
      return LdapRule(names, statuses);
  }
  MAILLOG_ERR("Wrong auth type");
  return -1;
}

int userAbnormalStatusGet(const Names& names, std::map<std::string, bool>& abnormal) {
  abnormal.clear();
  Statuses statuses;
  if (const int result = userAbnormalStatusStrGet(names, statuses); result != 0) {
    MAILLOG_ERR("user check abnormal status Fail %i", result);
    return result;
  }
  for (const auto& [name, word] : statuses) abnormal[name] = word != kNormal;
  return 0;
}
