// The accounts that a task imports.

#include <zarvtarnwell/conf/account_name.h>
#include <zarvtarnwell/conf/smtp.h>
#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/migration/task.h>
#include <zarvtarnwell/platform/os/exec.h>
#include <zarvtarnwell/platform/os/file.h>
#include <zarvtarnwell/platform/os/json.h>
#include <zarvtarnwell/platform/package/account_type.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "migration/common.h"

using namespace zarvtarnwell;

namespace ZARV::ORVEXA_SERVER {
namespace {

constexpr char kConverter[] =
    "/var/packages/Orvexa-Server/target/scripts/migration_util/userListUtil.py";

constexpr char kUserListFile[] = "/user_list";
constexpr char kSourceKey[] = "src_acnt";
constexpr char kPasswordKey[] = "src_passwd";
constexpr char kDestinationKey[] = "dest_acnt";

// With an account's name, its folder in kDataDir.
constexpr char kSourceFolderPrefix[] = "Repository-remote-";
constexpr char kDestinationFolderPrefix[] = "Repository-local-";

std::string PairName(const UserInfo& user) { return user.src_acnt + kPairArrow + user.dest_acnt; }

// The passwords are left as they are in `text`.
std::optional<std::list<UserInfo>> ParseUsers(const std::string& text) {
  const std::optional<Json::Value> array = ParseJson(text);
  if (!array || !array->isArray()) {
    MAILLOG_ERR("failed to load user list");
    return std::nullopt;
  }
  std::list<UserInfo> users;
  for (const Json::Value& pair : *array) {
    users.push_back({JsonString(pair, kSourceKey).value_or(""),
                     JsonString(pair, kPasswordKey).value_or(""),
                     JsonString(pair, kDestinationKey).value_or("")});
  }
  return users;
}

bool WriteUsers(const std::string& path, const std::list<UserInfo>& users, const char* kind) {
  Json::Value array = Json::arrayValue;
  // The name of a pair names its records and its section in the import's configuration, where a
  // second entry would silently stand in for the first.
  std::set<std::string> pairs;
  for (const UserInfo& user : users) {
    // A pair is named at its first arrow, so such a source would share its name with another pair.
    if (user.src_acnt.find(kPairArrow) != std::string::npos) {
      MAILLOG_ERR("source account [%s] holds \"%s\"", user.src_acnt.c_str(), kPairArrow);
      return false;
    }
    if (!pairs.insert(PairName(user)).second) {
      MAILLOG_ERR("the pair %s is listed twice", PairName(user).c_str());
      return false;
    }
    const std::string& plain = user.src_passwd;
    const std::optional<std::string> stored = plain.empty() ? plain : EncryptPassword(plain);
    if (!stored) {
      MAILLOG_ERR("failed to encrypt user password");
      return false;
    }
    Json::Value& pair = array.append(Json::objectValue);
    pair[kSourceKey] = user.src_acnt;
    pair[kPasswordKey] = *stored;
    pair[kDestinationKey] = user.dest_acnt;
  }
  return WritePrivateJson(path, array, kind);
}

// Null if no login test has left any.
std::optional<Json::Value> ReadLoginResults(const std::string& path) {
  if (!WLIBCFileExist(path)) return Json::Value();
  const std::optional<std::string> text = ReadTaskFile(path);
  if (!text) return std::nullopt;
  std::optional<Json::Value> results = ParseJson(*text);
  if (results && results->isObject()) return results;
  MAILLOG_ERR("failed to load user check result");
  return std::nullopt;
}

// An upload is read as every import is: a pipe there must not hold the caller up, nor a device
// fill its memory. The converter, which reads it again, keeps the same rules.
bool IsReadableUpload(const std::string& path) {
  if (path.empty()) {
    MAILLOG_ERR("path of user list file is empty");
  } else if (!ReadRegularFile(path, Links::kFollow)) {
    if (errno == ENOENT) {
      MAILLOG_ERR("user list file[%s] is not exist", path.c_str());
    } else {
      MAILLOG_ERR("user list file [%s] cannot be read: %s", path.c_str(), strerror(errno));
    }
  } else {
    return true;
  }
  return false;
}

// `names` are entries of `directory`, so none leads out of it.
void removeUnlistedFolders(const std::string& directory, const std::set<std::string>& keep,
                           const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    const std::string path = directory + "/" + name;
    if (!keep.contains(name) && WLIBCExec("/bin/rm", "-r", path) != 0) {
      MAILLOG_ERR("failed to remove directory [%s], error[%s]", path.c_str(), strerror(errno));
    }
  }
}

}  // namespace

int MigrationTask::saveUser(const std::list<UserInfo>& users) {
  if (checkAndCreateTaskDir() < 0 || !MayChangeSettings(name_)) return -1;
  return WriteUsers(dir_ + kUserListFile, users, "user_list") ? 0 : -1;
}

int MigrationTask::loadUser(std::list<UserInfo>& users, const std::string& keyword) {
  if (checkTaskName(name_) < 0) return -1;
  users.clear();
  const std::string path = dir_ + kUserListFile;
  if (!WLIBCFileExist(path)) {
    MAILLOG_ERR("file [%s] does not exist", path.c_str());
    return 0;
  }
  const std::optional<std::string> text = ReadTaskFile(path);
  std::optional<std::list<UserInfo>> listed = text ? ParseUsers(*text) : std::nullopt;
  if (!listed) return -1;
  const std::optional<Json::Value> results = ReadLoginResults(dir_ + kLoginResultsFile);
  if (!results) return -1;
  SmtpConf smtp;
  if (smtp.LoadSettings() < 0) {
    MAILLOG_ERR("failed to load smtpConf setting");
    return -1;
  }

  for (UserInfo& user : *listed) {
    if (!user.src_passwd.empty()) {
      const std::optional<std::string> plain = DecryptPassword(user.src_passwd);
      if (!plain) {
        MAILLOG_ERR("failed to decrypt user password");
        return -1;
      }
      user.src_passwd = *plain;
    }
    getUserCheckResult(user, *results, smtp);
    if (user.src_acnt.find(keyword) != std::string::npos ||
        user.dest_acnt.find(keyword) != std::string::npos) {
      users.push_back(std::move(user));
    }
  }
  return 0;
}

int MigrationTask::getUserCheckResult(UserInfo& user, const Json::Value& results, SmtpConf& smtp) {
  if (checkTaskName(name_) < 0) return -1;
  const std::string pair = PairName(user);
  const std::string result = JsonString(results, pair).value_or("");
  if (!results.isObject() || !results.isMember(pair)) {
    user.check_status = kCheckNone;
  } else if (result == "failure") {
    user.check_status = kCheckLoginFailed;
  } else if (result == "checking") {
    user.check_status = kCheckInProgress;
  } else if (result != "success") {
    user.check_status = kCheckUnknown;
  } else {
    user.check_status = kCheckBadDestination;
    const std::string full_name = getFullUsername(smtp, user.dest_acnt, /*real=*/true);
    if (full_name.empty()) return -1;
    if (ValidateUser(full_name) == 0) user.check_status = kCheckPassed;
  }
  return 0;
}

int MigrationTask::convertUserListFile(const std::string& path) {
  if (!IsReadableUpload(path) || checkTaskName(name_) < 0) return -1;
  // Through a pipe, so that the plain passwords are never on disk, wherever this is cut short.
  std::string converted;
  if (RunCommand({kConverter, "-n", name_, path}, converted) != 0) {
    MAILLOG_ERR("failed to convert the user_list file [%s]", path.c_str());
    return -1;
  }
  const std::optional<std::list<UserInfo>> users = ParseUsers(converted);
  return users && WriteUsers(dir_ + kUserListFile, *users, "config") ? 0 : -1;
}

int MigrationTask::checkUserListFile(const std::string& path) {
  if (!IsReadableUpload(path)) return -1;
  if (WLIBCExec(kConverter, path) != 0) {
    MAILLOG_ERR("failed to parse the user_list file [%s]", path.c_str());
    return -1;
  }
  return 0;
}

int MigrationTask::clearOldUserData() {
  std::list<UserInfo> users;
  if (loadUser(users, "") < 0) {
    MAILLOG_ERR("failed to load user list");
    return -1;
  }
  SmtpConf smtp;
  if (smtp.LoadSettings() < 0) {
    MAILLOG_ERR("failed to load smtpConf setting");
    return -1;
  }
  // What is listed, with each destination by its canonical name. A folder of an account that is
  // listed under another spelling stays: the import keeps a pair's records under that name, and an
  // earlier release kept them under the name as it was spelled then.
  const auto account = [&](const std::string& name) { return CanonicalAccountName(smtp, name); };
  std::set<std::string> pairs, sources, destinations;
  for (const UserInfo& user : users) {
    pairs.insert(user.src_acnt + kPairArrow + account(user.dest_acnt));
    sources.insert(user.src_acnt);
    destinations.insert(account(user.dest_acnt));
  }
  const auto listed = [&](std::string_view prefix, const std::string& name) {
    if (prefix == kSourceFolderPrefix) return sources.contains(name);
    if (prefix == kDestinationFolderPrefix) return destinations.contains(account(name));
    std::string source, destination;
    splitLogIdentity(name, source, destination);
    return pairs.contains(source + kPairArrow + account(destination));
  };

  const std::string data_dir = dir_ + kDataDir;
  std::set<std::string> keep;
  std::vector<std::string> folders;
  for (const char* prefix : {kPairFolderPrefix, kSourceFolderPrefix, kDestinationFolderPrefix}) {
    const auto names = ListEntries(data_dir, prefix, kEnumDirectoriesByPrefix);
    if (!names) return -1;
    for (const std::string& name : *names) {
      if (listed(prefix, name.substr(std::strlen(prefix)))) keep.insert(name);
    }
    folders.insert(folders.end(), names->begin(), names->end());
  }
  removeUnlistedFolders(data_dir, keep, folders);
  return 0;
}

}  // namespace ZARV::ORVEXA_SERVER
