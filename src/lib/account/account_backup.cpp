#include <zarvtarnwell/account/account_paths.h>

#include <zarvtarnwell/conf/settings_db.h>
#include <zarvtarnwell/core/DBHandler.h>
#include <zarvtarnwell/core/exception.h>
#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/platform/os/exec.h>
#include <zarvtarnwell/platform/os/file.h>
#include <zarvtarnwell/platform/package/owner.h>
#include <zarvtarnwell/platform/package/paths.h>
#include <zarvtarnwell/policy/ActiveDBHandler.h>
#include <zarvtarnwell/policy/alias.h>

#include <unistd.h>

#include <string_view>
#include <utility>

#include "cluster/pushed_database.h"

using namespace zarvtarnwell;

namespace {

constexpr char kBackupDir[] = "/var/spool/@Orvexa-Server/alias_bkp";
constexpr char kMove[] = "/bin/mv";

constexpr std::pair<std::string_view, const char*> kSuffixes[] = {
    {kActiveListDb, "_active_list_db"},
    {kAliasDb, ""},
    {kSettingsDBPath, "_tarnwell"},
};

// The package user's even when root makes it, so that both can move files in.
bool MakeBackupDir() {
  uid_t uid;
  gid_t gid;
  return mailUGidGet(kPackageUser, uid, gid) == 0 && ZARVFSMkdirP(kBackupDir, uid, gid, 0755) == 0;
}

bool Move(const std::string& source, const std::string& target) {
  if (WLIBCExec(kMove, source, target) == 0) return true;
  // Between file systems mv copies. What it leaves of a failed copy would pass for a database.
  if (WLIBCFileExist(source)) unlink(target.c_str());
  return false;
}

}  // namespace

std::string GetBkpAccountFolderPrefix(const std::string& first, const std::string& second) {
  const std::string name = first + "_" + second;
  if (!IsPlainFileName(name)) throw LOG_EXCEPTION(kInternal, "illegal backup name: " + name);
  return kBackupDir + ("/" + name);
}

std::string GetBkpAccountFolderSuffix(const std::string& db_path) {
  for (const auto& [path, suffix] : kSuffixes) {
    if (path == db_path) return suffix;
  }
  return "_" + db_path.substr(db_path.rfind('/') + 1);
}

void MoveToBkpAccountFolder(const std::map<std::string, std::string>& databases,
                            const std::string& left_first, const std::string& entered_first,
                            const std::string& left_second, const std::string& entered_second) {
  const std::string left = GetBkpAccountFolderPrefix(left_first, left_second);
  const std::string entered = GetBkpAccountFolderPrefix(entered_first, entered_second);
  if (!MakeBackupDir()) throw LOG_EXCEPTION(kFileCheckDir, kBackupDir);

  for (const auto& [path, key] : databases) {
    if (path.empty()) continue;
    const std::string suffix = GetBkpAccountFolderSuffix(path);
    // Going on after a failure would restore the other backup over the only copy.
    if (WLIBCFileExist(path) && !Move(path, left + suffix)) {
      throw LOG_EXCEPTION(kInternal, "move db fail: " + path);
    }
    if (WLIBCFileExist(entered + suffix) && !Move(entered + suffix, path)) {
      throw LOG_EXCEPTION(kInternal, "restore db fail: " + path);
    }
    // A restored file goes the way of every pushed database: a damaged one is not sent over the
    // other nodes' sound copies.
    DBHandler restored(path, "");
    if (WLIBCFileExist(path) && !PushDatabase(key.c_str(), restored)) {
      MAILLOG_ERR("sync db fail: key(%s), %s", key.c_str(), path.c_str());
    }
  }
}
