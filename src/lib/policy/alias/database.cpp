// The life of an Alias: its database, its lock, loading and saving.

#include <zarvtarnwell/conf/smtp.h>
#include <zarvtarnwell/core/privileges.h>
#include <zarvtarnwell/platform/os/file.h>
#include <zarvtarnwell/platform/package/account_type.h>
#include <zarvtarnwell/platform/package/owner.h>
#include <zarvtarnwell/platform/package/paths.h>
#include <zarvtarnwell/platform/package/store_reader.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "policy/alias/internal.h"

using namespace zarvtarnwell;

namespace {

constexpr char kLockFile[] = "/tmp/orvexa_server_alias_db.lock";
constexpr std::chrono::seconds kLockTimeout{30};
constexpr mode_t kLockFileMode = 0600;  // whoever can open it can hold the lock
constexpr const char* kPushKey = kAliasPushKey;
constexpr char kLocalAdministrator[] = "admin";

std::string CreationScript(const std::string& administrator) {
  return SqlFormat(
      "BEGIN TRANSACTION;"
      "create table alias_info_table(alias TEXT, member TEXT, type INTEGER, domain_idx INTEGER);"
      "CREATE INDEX alias_index ON alias_info_table (alias);"
      "CREATE INDEX member_index ON alias_info_table (member);"
      "CREATE INDEX type_index ON alias_info_table (type);"
      "CREATE INDEX domain_idx_index ON alias_info_table (domain_idx);"
      "create unique index alias_unique_index on alias_info_table "
      "(alias, member, type, domain_idx);"
      "insert into alias_info_table (alias, member, type, domain_idx) values ('root', '%q', 0, 0);"
      "COMMIT TRANSACTION;",
      administrator.c_str());
}

// The administrator of the configured account type.
std::optional<std::string> ConfiguredAdministrator() {
  SmtpConf settings;
  if (settings.LoadSettings() < 0) {
    MAILLOG_ERR("smtp setting load fail");
    return std::nullopt;
  }
  if (settings.account_type == "local") return kLocalAdministrator;
  if (settings.account_type == "ldap") return "admin@" + settings.acc_domain_name;
  if (settings.account_type == "win") {
    std::string domain;
    if (mailConfGet(kWinDomainKey, domain) >= 0) return domain + "\\Administrator";
    MAILLOG_ERR("get win short domain name fail");
  }
  MAILLOG_ERR("get %s db schema fail", settings.account_type.c_str());
  return std::nullopt;
}

}  // namespace

Alias::Alias(const std::string& db_path) : db_path_(db_path) {
  const std::optional<std::string> administrator =
      WLIBCFileExist(db_path) ? kLocalAdministrator : ConfiguredAdministrator();
  if (!administrator) return;
  db_ = std::make_unique<DBHandler>(db_path, CreationScript(*administrator));
  error_ = 0;
}

Alias::~Alias() = default;

// As the package user, so that the lock file is that user's whoever creates it. The file is in
// /tmp, where anybody can make it first: to keep the package from opening it, or to hold it for
// ever. Such a file is replaced, and the lock taken on the new one; so is one that others could
// open, as earlier releases made it, since whoever opened it then may hold it still.
std::optional<FileLock> Alias::_acquireFileLock() {
  uid_t uid;
  gid_t gid;
  if (mailUGidGet(kPackageUser, uid, gid) < 0) {
    MAILLOG_ERR("Fail to get Orvexa-Server uid");
    return std::nullopt;
  }
  for (bool replaced = false;; replaced = true) {
    IF_RUN_AS(uid, gid) {
      if (FileLock lock(kLockFile, kLockTimeout, FileLock::kExclusive, uid); lock) return lock;
      const bool strangers = errno == EPERM || errno == EACCES || errno == ELOOP;
      if (replaced || !strangers) {
        MAILLOG_ERR("Failed to get lock [%s] error[%s]", kLockFile, strerror(errno));
        return std::nullopt;
      }
    }
    else {
      MAILLOG_ERR("Failed to set uid/gid");
      return std::nullopt;
    }
    // Only root may remove somebody else's file from a sticky directory.
    const RunAsGuard root(0, 0);
    if (ReplaceStrangersLockFile(kLockFile, uid, gid, kLockFileMode)) {
      MAILLOG(LOG_WARNING, "Replaced the lock file [%s], which was not the package's alone",
              kLockFile);
    } else if (errno != 0) {
      MAILLOG_ERR("Failed to replace lock [%s] error[%s]", kLockFile, strerror(errno));
      return std::nullopt;
    }
  }
}

void Alias::_releaseFileLock(FileLock& lock) {
  if (!lock.Unlock()) MAILLOG_ERR("Failed to unlock %s lock.", kLockFile);
}

int Alias::_HandleDBError(int result) {
  return RepairDatabase(*db_, result, kPushKey, "alias db corrupt, need regen");
}

int Alias::load() { return LoadAliases("SELECT DISTINCT alias, domain_idx FROM alias_info_table"); }

int Alias::migrateLoad() { return LoadAliases("SELECT DISTINCT alias, 1 FROM alias_info_table"); }

int Alias::LoadAliases(const char* sql) {
  if (!db_ || db_->connect() != SQLITE_OK) {
    MAILLOG_ERR("Fail to load");
    return -1;
  }
  std::vector<DomainAlias> aliases;
  const auto alias_of = [](const Statement& row) { return DomainAlias{row.Int(1), row.Text(0)}; };
  loaded_ = Select(aliases, alias_of, sql) != Outcome::kFailed;
  for (DomainAlias& alias : aliases) {
    (alias.domain_idx == kSystemDomain ? system_aliases_ : domain_aliases_)
        .push_back(std::move(alias));
  }
  return loaded_ ? 0 : -1;
}

int Alias::getDomainAliasList(const int& domain_idx, std::list<DomainAlias>& aliases) {
  std::list<DomainAlias> found;
  std::ranges::copy_if(domain_aliases_, std::back_inserter(found),
                       [&](const DomainAlias& alias) { return alias.domain_idx == domain_idx; });
  aliases = std::move(found);
  return 0;
}

int Alias::save() {
  if (!db_ || db_->disconnect() != SQLITE_OK) {
    MAILLOG_ERR("Fail to save");
    return -1;
  }
  const std::unique_ptr<SentChange> change = std::move(change_);
  if (!ClusterIsNormal()) return 0;
  return (change ? change->Push(*db_) : PushDatabase(kPushKey, *db_)) ? 0 : -1;
}

// For what works on the loaded aliases: to it, none loaded would look like none there.
bool Alias::RequireLoaded() const {
  if (!loaded_) MAILLOG_ERR("alias db is not loaded");
  return loaded_;
}
