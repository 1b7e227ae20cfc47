/*
 * Finds and creates mail directories, hands files to the package user, and turns account and
 * domain names into the forms that callers need. The path of a mail directory is built in steps:
 * the root, the domain, then the uid, which is looked up only once the form of the name agrees
 * with the configured account type. Functions that need the SMTP settings load them afresh on each
 * call. An int result is 0 on success and negative on failure.
 */
#include <zarvtarnwell/account/account_paths.h>

#include <zarvtarnwell/conf/account_name.h>
#include <zarvtarnwell/conf/smtp.h>
#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/core/privileges.h>
#include <zarvtarnwell/core/utils/text.h>
#include <zarvtarnwell/platform/os/file.h>
#include <zarvtarnwell/platform/os/file_replacer.h>
#include <zarvtarnwell/platform/os/user.h>
#include <zarvtarnwell/platform/package/eai.h>
#include <zarvtarnwell/platform/package/maildir.h>
#include <zarvtarnwell/platform/package/owner.h>
#include <zarvtarnwell/platform/package/paths.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

using namespace zarvtarnwell;

namespace {

// Kept apart from the -1 of settings that cannot be loaded, so that the log can tell a wrong kind
// of name from a check that failed.
constexpr int kWrongAccountType = -2;

constexpr mode_t kMailDirMode = 0770;
// An account has to pass through these to reach its own directory.
constexpr mode_t kMailDirParentMode = 0755;

// The account type that the form of a name stands for.
const char* AccountTypeOfName(const std::string& name) {
  // A sign in first place has nothing before it and does not count: "@joe" is a local name.
  const auto has_inside = [&](char sign) {
    const size_t first = name.find(sign);
    return first != std::string::npos && first != 0;
  };
  // The backslash is tested first, so a name such as CORP\joe@site is "win" and not "ldap".
  return has_inside('\\') ? "win" : has_inside('@') ? "ldap" : "local";
}

// Empty on failure.
std::string MailDirUIDPathGet(const std::string& name, const std::string& domain_path) {
  if (const int type = userTypeCheck(name); type == kWrongAccountType) {
    MAILLOG_ERR("checkUserType fail usertype conflict %s", name.c_str());
    return "";
  } else if (type != 0) {
    MAILLOG_ERR("userTypeCheck fail %s", name.c_str());
    return "";
  }
  uid_t uid;
  gid_t gid;
  if (ZARVUserGetUGID(name, uid, gid) < 0) {
    MAILLOG_ERR("get %s uid, gid fail", name.c_str());
    return "";
  }
  return uidGetPath(domain_path, uid);
}

}  // namespace

// Leaves `path` as it was unless every step succeeds.
int mailDirPathGet(const std::string& name, std::string& path) {
  std::string root;
  if (mailDirRootPathGet(root) != 0) {
    MAILLOG_ERR("cannot get mailDirRootPathGet");
    return -1;
  }
  std::string domain_path;
  if (mailDirDomainPathGet(root, domain_path) != 0) {
    MAILLOG_ERR("cannot get mailDirDomainPathGet");
    return -1;
  }
  std::string found = MailDirUIDPathGet(name, domain_path);
  if (found.empty()) {
    MAILLOG_ERR("cannot get mailDirUIDPathGet");
    return -1;
  }
  path = std::move(found);
  return 0;
}

int mailDirPathCreate(unsigned int uid, unsigned int gid) {
  const std::string dir = mailDirGet(uid);
  if (dir.empty()) {
    MAILLOG_ERR("Failed to get mailDir of uid [%d]", static_cast<int>(uid));
    return -1;
  }

  // Held until the function returns, because the chown at the end needs root as much as making the
  // directories does.
  const RootSection root;
  // A new directory is the account's at once: left as root's, it would pass for finished.
  if (ZARVFSMkdirP(dir.substr(0, dir.rfind('/')), 0, 0, kMailDirParentMode) < 0 ||
      ZARVFSMkdirP(dir, uid, gid, kMailDirMode) < 0) {
    MAILLOG_ERR("Failed to create path:[%s] error:[%s]", dir.c_str(), strerror(errno));
    return -1;
  }
  // Covers a directory that was there before, whose owner may be another.
  if (chown(dir.c_str(), uid, gid) != 0) {
    MAILLOG_ERR("Failed to chown [%s] error [%s]", dir.c_str(), strerror(errno));
    return -1;
  }
  return 0;
}

// Gives 0 if the form of the name fits the configured type, kWrongAccountType if it does not, and
// -1 if the settings do not load. With "ldap" configured, joe@site gives 0 and joe gives -2.
int userTypeCheck(const std::string& name) {
  SmtpConf smtp;
  if (smtp.LoadSettings() < 0) {
    MAILLOG_ERR("smtp cannot loading setting");
    return -1;
  }
  return smtp.account_type == AccountTypeOfName(name) ? 0 : kWrongAccountType;
}

bool ConvertToUID(const char* text, unsigned int& uid) {
  // Taken as they come, an empty text and one that wraps around would both mean root.
  unsigned long value = 0;
  // The range is checked before the value is narrowed: 4294967296 is one more than 32 bits hold
  // and would become 0. A minus sign is refused wherever it stands, and `uid` is written only on
  // success.
  if (!ParseUnsignedLong(text, value) || *text == '\0' || strchr(text, '-') ||
      value > std::numeric_limits<unsigned int>::max()) {
    return false;
  }
  uid = value;
  return true;
}

bool ConvertToGID(const char* text, unsigned int& gid) { return ConvertToUID(text, gid); }

int chownToOrvexaServer(const std::string& path) {
  uid_t uid;
  gid_t gid;
  return mailUGidGet(kPackageUser, uid, gid) < 0 ? -1 : chown(path.c_str(), uid, gid);
}

// Works on the open descriptor, so the ownership goes to the file being written, whatever stands
// under its name.
int chownToOrvexaServer(FileReplacer& file) {
  uid_t uid;
  gid_t gid;
  return mailUGidGet(kPackageUser, uid, gid) < 0 ? -1 : fchown(file.fd(), uid, gid);
}

int getRealUserName(const unsigned int& uid, std::string& real_name) {
  // Cleared first, so that a uid that is not found leaves no earlier name behind.
  real_name.clear();
  ZARVUSER user;
  if (ZARVUserGetByUID(uid, user) < 0) {
    MAILLOG_ERR("Get user name by uid fail: %u", uid);
    return -1;
  }
  if (WLIBUserRealNameGet(user.name, real_name) < 0) {
    MAILLOG_ERR("Get user real name fail");
    return -1;
  }
  return 0;
}

// Keeps the order and number of `names`, and loads the settings once for them all. An empty result
// means either that there were no names or that the settings did not load; only the log tells
// which.
std::vector<std::string> GetFullNames(const std::vector<std::string>& names) {
  SmtpConf smtp;
  if (smtp.LoadSettings() < 0) {
    MAILLOG_ERR("Failed to load smtp settings while getting full names");
    return {};
  }
  std::vector<std::string> full_names;
  for (const std::string& name : names) full_names.push_back(getFullUsername(smtp, name, false));
  return full_names;
}

std::vector<std::string> GetAllUserGroupDelegationConfigPaths() {
  std::vector<std::string> paths;
  if (WLIBCFileEnumDir(kEtcDir, kDelegationSuffix, paths, kEnumFilesBySuffix) < 0) {
    MAILLOG_ERR("Failed to list Dir %s error [%s]", kEtcDir, strerror(errno));
  }
  // No separator is added, so the slash has to come from kEtcDir or from the listed name.
  for (std::string& path : paths) path.insert(0, kEtcDir);
  return paths;
}

// Only a result of 0 makes `domains` usable: it is left alone if the settings fail to load,
// emptied after that, and may be partly filled if a later name cannot be converted.
int loadAllUtf8DomainList(std::list<std::string>& domains) {
  SmtpConf smtp;
  if (smtp.LoadSettings() < 0) return -1;
  domains.clear();

  // The names are gathered in full before the first is converted: each domain, then its additional
  // ones.
  std::list<std::string> stored;
  for (const auto& [id, name] : smtp.GetMultiDomainMap()) {
    std::list<std::string> additional;
    if (smtp.GetAdditionalDomainList(id, additional) < 0) {
      MAILLOG_ERR("Get additional domain list fail, domain id is %d", id);
      return -1;
    }
    stored.push_back(name);
    stored.splice(stored.end(), additional);
  }

  for (const std::string& name : stored) {
    std::string utf8;
    if (ZARV::ORVEXA_SERVER::ConvertToUTF8(name, utf8) < 0) {
      MAILLOG_ERR("failed to convert domain, %s, to utf8 form", name.c_str());
      return -1;
    }
    domains.push_back(std::move(utf8));
  }
  domains.unique();
  return 0;
}
