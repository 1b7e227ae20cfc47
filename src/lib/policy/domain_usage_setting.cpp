// The per-domain settings in the database.

#include <zarvtarnwell/policy/domain_usage_setting.h>

#include <zarvtarnwell/conf/settings_db.h>
#include <zarvtarnwell/conf/smtp.h>
#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/core/utils/text.h>

#include "policy/store.h"

using namespace zarvtarnwell;

namespace MultipleDomain {
namespace {

// In both, the number of a key is the position of its column.
constexpr char kSwitchTable[] = "multi_domain_enable_table";
constexpr char kValueTable[] = "multi_domain_rate_table";

std::string WhereDomain(int domain_id) { return " WHERE domain_id = " + std::to_string(domain_id); }

}  // namespace

DomainSetting::DomainSetting(const std::string& db_path)
    : db_path_(db_path),
      switches_{{EN_ATTACH, {"en_attach", "enable_attachment-"}},
                {EN_QUOTA, {"en_quota", "enable_daily_quota-"}},
                {EN_FLOW, {"en_flow", "enable_outbound_flow-"}},
                {EN_FORWARD, {"en_forward", "enable_auto_forward-"}},
                {EN_CATCH_ALL, {"en_catch_all", "enable_catch_all-"}}},
      values_{{RT_ATTACH, {"rt_attach", "attachment_limit-"}},
              {RT_QUOTA, {"rt_quota", "daily_quota_limit-"}},
              {RT_FLOW, {"rt_flow", "outbound_flow_limit-"}},
              {RT_MAIL_SIZE, {"rt_mail_size", "mail_size_limit-"}},
              {RT_CATCH_ALL, {"catch_all", "catch_all-"}}} {
  _Init();
}

DomainSetting::~DomainSetting() {
  std::set<int> changed = removed_;
  changed.insert(updated_.begin(), updated_.end());
  try {
    if (!changed.empty() && _MayMirror()) {
      for (const int domain_id : changed) _MirrorDomain(domain_id);
    }
  } catch (const std::exception&) {
    MAILLOG_ERR("Trying update usage limit from db to redis fail");
  }
  if (error_ != kReady) MAILLOG_ERR("Domain usage setting db has internal error");
}

int DomainSetting::_Init() {
  if (db_path_.empty()) {
    MAILLOG_ERR("Domain settings db file does not exist");
    return -1;
  }
  db_ = std::make_unique<DBHandler>(db_path_, kSettingsDBScript);
  if (db_->connect() != SQLITE_OK) {
    error_ = kDatabaseError;
    MAILLOG_ERR("Cannot connect domain usage setting db");
    return -1;
  }
  error_ = kReady;
  return 0;
}

int DomainSetting::_CheckAndFixStatus() {
  if (error_ == kReady || _HandleError() == 0) return 0;
  MAILLOG_ERR("DomainSetting internal error");
  return -1;
}

int DomainSetting::_HandleError() {
  if (error_ == kNotInitialised) return _Init();
  if (_HandleDBError() < 0) return -1;
  error_ = kReady;
  return 0;
}

// Only connecting and changes leave their result in the handler; a failed query does not.
int DomainSetting::_HandleDBError() {
  const int result =
      RepairDatabase(*db_, db_->getErrCode(), kPushKey, "tarnwell db corrupt, need regen");
  return result == SQLITE_OK ? 0 : -1;
}

// What the database holds decides, not the order of the calls: a domain that was deleted after its
// last change stays deleted, and one that is updated without having settings gets none. Reading
// the settings through GetEnableSettings would create them.
int DomainSetting::_MirrorDomain(int domain_id) {
  std::map<EN_KEYSET, bool> switches;
  if (_CheckAndFixStatus() < 0 || ReadRow(kSwitchTable, switches_, domain_id, switches) < 0) {
    MAILLOG_ERR("Get usage limit db error");
    return -1;
  }
  if (!switches.empty()) return _UpdateRedisKey(domain_id);
  return removed_.contains(domain_id) ? _RemoveRedisKey(domain_id) : 0;
}

std::string DomainSetting::ComposeNotExistsClause(const std::string& table, const std::string& id) {
  return " WHERE NOT EXISTS (SELECT 1 FROM " + table + " WHERE domain_id=" + id + ");";
}

// Runs `sql`, which holds no text from outside, and notes the domain for the destructor.
int DomainSetting::Change(const std::string& sql, int domain_id, std::set<int>& changed) {
  if (_CheckAndFixStatus() < 0) return -1;
  // Not a Batch: the repair goes by the result that the handler has kept.
  Transaction transaction(*db_, ChangeCheck());
  if (transaction.code() != SQLITE_OK || db_->ExecCmd(sql) != SQLITE_OK ||
      transaction.Commit() != SQLITE_OK) {
    transaction.Rollback();
    // At once, as callers use an object for one change: the repair must not wait for a next call
    // on this one. It asks again for the copy that a stand-in waits for, and puts a stand-in in
    // the place of a damaged file; the object is of use again once that has worked.
    error_ = _HandleDBError() == 0 ? kReady : kDatabaseError;
    return -1;
  }
  changed.insert(domain_id);
  return 0;
}

int DomainSetting::CreateSettings(const int& domain_id) {
  const std::string id = std::to_string(domain_id);
  std::string sql;
  for (const std::string table : {kSwitchTable, kValueTable}) {
    sql += "INSERT INTO " + table + " (domain_id) SELECT " + id + ComposeNotExistsClause(table, id);
  }
  return Change(sql, domain_id, updated_);
}

int DomainSetting::DelSettings(const int& domain_id) {
  std::string sql;
  for (const std::string table : {kSwitchTable, kValueTable}) {
    sql += "DELETE FROM " + table + WhereDomain(domain_id) + ";";
  }
  return Change(sql, domain_id, removed_);
}

template <class Settings>
int DomainSetting::Update(const char* table, const Mappings& mappings, int domain_id,
                          const Settings& settings) {
  std::vector<std::string> assignments;
  for (const auto& [key, value] : settings) {
    if (mappings.contains(key)) {
      assignments.push_back(mappings.at(key).column + " = " + std::to_string(value));
    }
  }
  if (assignments.empty()) return _CheckAndFixStatus();
  return Change(std::string("UPDATE ") + table + " SET " + StringJoin(assignments, ", ") +
                    WhereDomain(domain_id),
                domain_id, updated_);
}

int DomainSetting::UpdateEnableSettings(const int& domain_id,
                                        const std::map<EN_KEYSET, bool>& switches) {
  return Update(kSwitchTable, switches_, domain_id, switches);
}

int DomainSetting::UpdateRateSettings(const int& domain_id,
                                      const std::map<RT_KEYSET, int>& values) {
  return Update(kValueTable, values_, domain_id, values);
}

// Leaves `settings` empty if the domain has no row.
template <class Settings>
int DomainSetting::ReadRow(const char* table, const Mappings& mappings, int domain_id,
                           Settings& settings) {
  Statement row(*db_, std::string("SELECT * FROM ") + table + WhereDomain(domain_id));
  if (!row.prepared()) {
    error_ = kDatabaseError;
    MAILLOG_ERR("Prepare db error");
    return -1;
  }
  settings.clear();
  if (row.Next()) {
    for (const auto& [key, mapping] : mappings) {
      settings[static_cast<typename Settings::key_type>(key)] = row.Int(key);
    }
  }
  return Succeeded(row) ? 0 : -1;
}

template <class Settings>
int DomainSetting::Get(const char* table, const Mappings& mappings, int domain_id,
                       Settings& settings) {
  if (_CheckAndFixStatus() < 0 || ReadRow(table, mappings, domain_id, settings) < 0) return -1;
  if (!settings.empty()) return 0;

  SmtpConf smtp;
  if (smtp.LoadSettings() < 0 || !smtp.IsLocalDomain(domain_id)) {
    MAILLOG_ERR("Get domain[%d] info fail", domain_id);
    return -1;
  }
  if (CreateSettings(domain_id) < 0 || ReadRow(table, mappings, domain_id, settings) < 0 ||
      settings.empty()) {
    MAILLOG_ERR("Fix domain[%d] usage setting fail", domain_id);
    return -1;
  }
  return 0;
}

int DomainSetting::GetEnableSettings(const int& domain_id, std::map<EN_KEYSET, bool>& switches) {
  return Get(kSwitchTable, switches_, domain_id, switches);
}

int DomainSetting::GetRateSettings(const int& domain_id, std::map<RT_KEYSET, int>& values) {
  return Get(kValueTable, values_, domain_id, values);
}

}  // namespace MultipleDomain
