#include <zarvtarnwell/policy/sender_quota.h>

#include <zarvtarnwell/conf/account_name.h>
#include <zarvtarnwell/conf/settings_db.h>
#include <zarvtarnwell/conf/smtp.h>
#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/core/privileges.h>
#include <zarvtarnwell/platform/os/error.h>
#include <zarvtarnwell/platform/package/paths.h>

#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "policy/store.h"

using namespace zarvtarnwell;

namespace {

constexpr const char* kPushKey = kSettingsDBPushKey;
constexpr char kQuotaMap[] = "/var/packages/Orvexa-Server/target/etc/sender_quota_map";

template <class Work>
int Change(Work work) {
  const int result = ChangeDatabase(kSettingsDBPath, kSettingsDBScript, kPushKey, work);
  return result == kStoredNotSent ? SenderQuota::kNotSent : result;
}

// Whether every quota was read.
bool FillMap(PostfixTable& map) {
  SmtpConf settings;
  DBHandler db(kSettingsDBPath, kSettingsDBScript);
  if (settings.LoadSettings() < 0 || db.connect() != SQLITE_OK) return false;

  // All rows first: an open query keeps every writer waiting, and the name service may be slow.
  // A replaced row gets a new rowid, so this is the order in which the quotas were last set.
  std::vector<SenderQuota::Setting> quotas;
  Statement row(db, "SELECT sender, quota FROM sender_quota_table ORDER BY rowid");
  while (row.Next()) {
    if (!row.IsNull(0)) quotas.push_back({row.Text(0), row.Int(1)});
  }
  if (!Succeeded(row)) return false;

  // Two senders may name one account ("DAVE" and "dave"), and Postfix would answer with the first
  // of their entries: the quota set last takes the other's place.
  std::vector<SenderQuota::Setting> entries;
  std::unordered_map<std::string, size_t> entry_of_key;
  for (const auto& [sender, quota] : quotas) {
    const std::string account = getFullUsername(settings, sender, /*real=*/true);
    // A name service that is away must not take everybody's quota out of the map.
    if (account.empty() && WLIBCErrGet() != kErrNoSuchUser) return false;
    if (PostfixTable::IsKey(account)) {
      const auto [entry, added] =
          entry_of_key.try_emplace(PostfixTable::FoldedKey(account), entries.size());
      if (added) {
        entries.push_back({account, quota});
      } else {
        entries[entry->second].quota = quota;
      }
    } else if (!account.empty()) {
      MAILLOG_ERR("Cannot write quota of [%s]: not a valid table key", account.c_str());
    }
  }
  for (const auto& [account, quota] : entries) map.Add(account, std::to_string(quota));
  return true;
}

}  // namespace

int SenderQuota::Set(const std::string& sender, unsigned int quota) {
  if (quota > kMaxQuota || sender.empty()) {
    MAILLOG_ERR("invalid input");
    return -1;
  }
  return SetList({{sender, static_cast<int32_t>(quota)}});
}

int SenderQuota::SetList(const std::list<Setting>& settings) {
  return Change([&](Batch& batch) {
    for (const auto& [sender, quota] : settings) {
      batch.Run("INSERT OR REPLACE INTO sender_quota_table (sender, quota) VALUES (?, ?)", sender,
                quota);
    }
  });
}

int SenderQuota::DeleteList(const std::list<std::string>& senders) {
  return Change([&](Batch& batch) {
    for (const std::string& sender : senders) {
      batch.Run("DELETE FROM sender_quota_table WHERE sender = ?", sender);
    }
  });
}

int SenderQuota::GetSettingList(std::list<Setting>& settings, unsigned int offset, int limit,
                                const std::string& keyword) {
  DBHandler db(kSettingsDBPath, kSettingsDBScript);
  if (db.connect() != SQLITE_OK) return -1;

  Conditions conditions;
  if (!keyword.empty()) conditions.Add("sender LIKE ?", Containing(keyword));
  Statement row(db, "SELECT * FROM sender_quota_table" + conditions.sql() +
                        " ORDER BY sender DESC" + (limit == -1 ? "" : PageClause(limit, offset)));
  conditions.BindTo(row);
  while (row.Next()) settings.push_back({row.Text(0), row.Int(1)});
  if (!Succeeded(row)) return -1;

  Statement count(db, "SELECT count(*) FROM sender_quota_table");
  if (count.Next()) return count.Int(0);
  MAILLOG_ERR("sqlite3_step error, %s\n", count.message());
  return -1;
}

int SenderQuota::GenerateConfig() {
  // The package user's, so that its programs can compile the map again after root has.
  PostfixTable map(kQuotaMap, 0644, kPackageUser);
  bool replaced = false;
  if (FillMap(map)) {
    ENTERCriticalSection;
    replaced = map.Commit();
    if (!replaced) MAILLOG_ERR("write file %s fail, %s", kQuotaMap, strerror(errno));
    LEAVECriticalSection;
  }
  const int status = map.Compile();
  return status == 0 && !replaced ? -1 : status;
}
