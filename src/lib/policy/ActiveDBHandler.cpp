#include <zarvtarnwell/policy/ActiveDBHandler.h>

#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/platform/os/error.h>
#include <zarvtarnwell/platform/os/text.h>
#include <zarvtarnwell/platform/os/user.h>

#include "policy/store.h"

using namespace zarvtarnwell;

namespace {

constexpr char kCreationScript[] =
    "CREATE TABLE active_member_table(ugid TEXT, name TEXT, type TEXT, active TEXT);"
    "CREATE UNIQUE INDEX member_index ON active_member_table (ugid, type);";
constexpr char kInsertFailed[] = "fail to insert active record to active_member_table";

// What differs between users and groups. A lookup that finds nothing sets the platform's error.
struct AccountKind {
  const char* type;
  std::optional<id_t> (*id_of)(const std::string& name);
  std::optional<std::string> (*name_of)(id_t id);
  int (*real_name_of)(const std::string& name, std::string& real_name);
  int not_found;
  const char* lookup;  // for the log
};

template <class Account, auto kGet, auto kField, class Result, class Key>
std::optional<Result> Lookup(Key key) {
  Account account;
  if (kGet(key, account) < 0) return std::nullopt;
  return account.*kField;
}

constexpr AccountKind kKinds[] = {
    {"user", Lookup<ZARVUSER, ZARVUserGet, &ZARVUSER::uid>,
     Lookup<ZARVUSER, ZARVUserGetByUID, &ZARVUSER::name>, WLIBUserRealNameGet, kErrNoSuchUser,
     "ZARVUserGetByUID"},
    {"group", Lookup<ZARVGROUP, ZARVGroupGet, &ZARVGROUP::gid>,
     Lookup<ZARVGROUP, ZARVGroupGetByGID, &ZARVGROUP::name>, WLIBGroupRealNameGet, kErrNoSuchGroup,
     "ZARVGroupGetByUID"},
};

// Null, with a log line, for an unknown type.
const AccountKind* KindOf(const ActiveRecord& record) {
  for (const AccountKind& kind : kKinds) {
    if (record.type == kind.type) return &kind;
  }
  MAILLOG_ERR("Skip '%s' of unknown type '%s'", record.name.c_str(), record.type.c_str());
  return nullptr;
}

// The records of a known type, each with its account's ugid, or an empty one if there is none. This
// comes before the transaction, which a slow name service must not hold open. Nothing if the name
// service failed.
std::optional<std::vector<ActiveRecord>> WithUgids(const std::vector<ActiveRecord>& records) {
  std::vector<ActiveRecord> identified;
  for (const ActiveRecord& record : records) {
    const AccountKind* kind = KindOf(record);
    if (!kind) continue;
    const std::optional<id_t> id = kind->id_of(record.name);
    if (!id) MAILLOG_ERR("Failed to get %s '%s'", kind->type, record.name.c_str());
    if (!id && WLIBCErrGet() != kind->not_found) return std::nullopt;
    identified.push_back({id ? std::to_string(*id) : "", record.name, record.type, record.active});
  }
  return identified;
}

// Sets the record's name to the one that its account has now. False if the name service failed.
bool RefreshName(ActiveRecord& record) {
  const AccountKind* kind = KindOf(record);
  if (!kind) return true;
  const std::optional<id_t> id = ParseNumber<id_t>(record.ugid);
  if (!id) {
    MAILLOG_ERR("Skip '%s' with invalid id '%s'", record.name.c_str(), record.ugid.c_str());
    return true;
  }
  const std::optional<std::string> name = kind->name_of(*id);
  if (!name) {
    const int error = WLIBCErrGet();
    if (error == kErrNone || error == kind->not_found) return true;
    MAILLOG_ERR("failed to %s %u, [0x%04X %s:%d]", kind->lookup, *id, error, WLIBCErrorGetFile(),
                WLIBCErrorGetLine());
    return false;
  }
  if (kind->real_name_of(*name, record.name) < 0) {
    MAILLOG_ERR("%s cannot get the realname", name->c_str());
    record.name = *name;
  }
  return true;
}

Conditions ConditionsOf(const ActiveDBFilter& filter) {
  Conditions conditions;
  if (!filter.name.empty()) {
    conditions.Add(filter.exactName ? "name = ?" : "name LIKE ?",
                   filter.exactName ? filter.name : Containing(filter.name));
  }
  if (!filter.type.empty()) conditions.Add("type = ?", filter.type);
  if (!filter.active.empty()) conditions.Add("active = ?", filter.active);
  return conditions;
}

}  // namespace

ActiveDBHandler::ActiveDBHandler()
    : db_(std::make_unique<DBHandler>(kActiveListDb, kCreationScript)) {
  if (db_->connect() == SQLITE_OK) {
    status_ = kConnected;
  } else {
    MAILLOG_ERR("active db error");
  }
}

ActiveDBHandler::~ActiveDBHandler() = default;

int ActiveDBHandler::HandleDBError(DBHandler& db, int result) {
  return RegenerateIfCorrupt(db, result);
}

int ActiveDBHandler::HandleError() {
  const bool repaired =
      status_ == kDatabaseError && HandleDBError(*db_, db_->getErrCode()) == SQLITE_OK;
  return status_ = repaired ? kConnected : kNotConnected;
}

int ActiveDBHandler::GetRecordNum(const ActiveDBFilter& filter) {
  return CountOrRegenerate(*db_, "SELECT count(*) FROM active_member_table", ConditionsOf(filter));
}

int ActiveDBHandler::Retrieve(const ActiveDBFilter& filter, std::vector<ActiveRecord>& records) {
  if (!IsSelectList(filter.columns, {"ugid", "name", "type", "active"})) {
    MAILLOG_ERR("invalid column list: %s", filter.columns.c_str());
    return -1;
  }
  const Conditions conditions = ConditionsOf(filter);
  Statement row(*db_,
                "SELECT " + filter.columns + " FROM active_member_table" + conditions.sql() +
                    (filter.columns == kCountList ? "" : PageClause(filter.limit, filter.offset)));
  conditions.BindTo(row);
  while (row.Next()) records.push_back({row.Text(0), row.Text(1), row.Text(2), row.Text(3)});
  return FinishOrRegenerate(*db_, row);
}

int ActiveDBHandler::Insert(const std::vector<ActiveRecord>& records) {
  const auto identified = WithUgids(records);
  if (!identified) return -1;
  Batch batch(*db_);
  for (const auto& [ugid, name, type, active] : *identified) {
    if (ugid.empty()) continue;
    batch.Run(
        "INSERT OR REPLACE INTO active_member_table (ugid, name, type, active) VALUES (?, ?, ?, ?)",
        ugid, name, type, active);
  }
  return batch.CommitOrLog(kInsertFailed);
}

int ActiveDBHandler::Insert(const ActiveRecord& record) { return Insert(std::vector{record}); }

int ActiveDBHandler::Delete(const std::vector<ActiveRecord>& records) {
  const auto identified = WithUgids(records);
  if (!identified) return -1;
  Batch batch(*db_);
  for (const auto& [ugid, name, type, active] : *identified) {
    if (ugid.empty()) {
      batch.Run("DELETE FROM active_member_table WHERE name = ? AND type = ?", name, type);
    } else {
      batch.Run("DELETE FROM active_member_table WHERE ugid = ? AND type = ?", ugid, type);
    }
  }
  return batch.CommitOrLog("fail to delete active record from active_member_table");
}

int ActiveDBHandler::Delete(const ActiveRecord& record) { return Delete(std::vector{record}); }

int ActiveDBHandler::RefreshUserGroupName() {
  std::vector<ActiveRecord> records;
  const int read = Retrieve({}, records);
  std::vector<ActiveRecord> renamed;
  for (const ActiveRecord& stored : records) {
    ActiveRecord current = stored;
    if (!RefreshName(current)) return -1;
    if (current.name != stored.name) renamed.push_back(std::move(current));
  }
  Batch batch(*db_);
  for (const auto& [ugid, name, type, active] : renamed) {
    batch.Run("UPDATE active_member_table SET name = ? WHERE ugid = ? AND type = ?", name, ugid,
              type);
  }
  // What could be read is refreshed even if the rest could not, but that is no success.
  return batch.CommitOrLog(kInsertFailed) < 0 ? -1 : read;
}
