#include <zarvtarnwell/policy/access.h>

#include <zarvtarnwell/conf/settings_db.h>
#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/platform/os/text.h>
#include <zarvtarnwell/platform/package/utils.h>

#include <set>

#include "policy/store.h"

using namespace zarvtarnwell;

namespace {

// The WHERE clause for a filter; nothing if its type is no known word.
std::optional<std::string> WhereClause(const Filter& filter) {
  static const std::map<std::string_view, Type> kTypes = {
      {"sender", Type::kSender}, {"recipient", Type::kRecipient}, {"client", Type::kClient}};

  if (filter.keyword.empty()) return "";
  const std::string name = SqlFormat("name LIKE '%%%q%%'", filter.keyword.c_str());
  if (filter.type == "all") return " WHERE " + name;
  const auto type = kTypes.find(filter.type);
  if (type == kTypes.end()) return std::nullopt;
  return StringPrintf(" WHERE type='%d' AND ", static_cast<int>(type->second)) + name;
}

// Stores the changes of `batch` on `db`. Returns 0 or -1. A stand-in's refusal asks again for the
// copy that it waits for. A change that meets damage has the file wait for another node's copy;
// alone, a query, not a change, is what repairs a damaged file.
int Commit(DBHandler& db, Batch& batch, const char* failure) {
  const int result = batch.Commit();
  if (result == SQLITE_OK) return 0;
  MAILLOG_ERR("%s", failure);
  if (result == kStandInRefused) {
    RepairDatabase(db, result, kSettingsDBPushKey);
  } else {
    RepairFromPeer(db, result, kSettingsDBPushKey);
  }
  return -1;
}

}  // namespace

Access* Access::_access = nullptr;

Access* Access::getInstance(const std::string& db_path) {
  if (_access) return _access;
  auto access = std::make_unique<Access>(db_path);
  if (access->dbInit() < 0) {
    MAILLOG_ERR("db init fail");
    return nullptr;
  }
  return _access = access.release();
}

Access::Access(const std::string& db_path)
    : db_(std::make_unique<DBHandler>(db_path, kSettingsDBScript)) {}

Access::~Access() {
  if (_access == this) _access = nullptr;
}

int Access::dbInit() {
  if (db_->connect() != SQLITE_OK) {
    MAILLOG_ERR("db connect fail");
    return -1;
  }
  return 0;
}

int Access::disconnectDB() {
  db_->disconnect();
  return 0;
}

AccessStatus Access::StrToStatus(const char* word) {
  if (!word) {
    MAILLOG_ERR("trim fail");
    return kAccessNone;
  }
  const std::string action = utils::ToLowerCase(std::string(TrimSpace(word)));
  if (action == "ok" || action == "permit") return kAccessOk;
  if (action == "reject") return kAccessReject;
  return action == "discard" ? kAccessDiscard : kAccessNone;
}

const char* Access::StatusToStr(AccessStatus status) {
  switch (status) {
    case kAccessOk:
      return "OK";
    case kAccessReject:
      return "REJECT";
    case kAccessDiscard:
      return "DISCARD";
    default:
      return "UNKNOWN";
  }
}

int Access::HandleDBError(DBHandler& db, int result) {
  return RepairDatabase(db, result, kSettingsDBPushKey);
}

int Access::queryAccessData(std::list<AccessInfo>& rules, const char* sql) {
  Statement row(*db_, sql);
  if (!row.ok()) {
    HandleDBError(*db_, row.code());
    return row.code();
  }
  while (row.Next()) {
    rules.push_back({row.Text(1), static_cast<AccessStatus>(row.Int(3)),
                     static_cast<Type>(row.Int(2)), static_cast<NameType>(row.Int(0))});
  }
  if (!row.ok()) MAILLOG_ERR("sqlite3_step: [%d] %s\n", row.code(), row.message());
  return row.code();
}

std::string Access::getCountCmd(const Filter& filter) {
  const std::optional<std::string> where = WhereClause(filter);
  if (!where) return "";
  return "SELECT COUNT(*) FROM access_table" + (where->empty() ? ";" : *where);
}

std::string Access::getQueryCmd(const Filter& filter) {
  const std::optional<std::string> where = WhereClause(filter);
  if (!where) return "";
  return "SELECT * FROM access_table" + *where +
         StringPrintf(" LIMIT '%d' OFFSET '%d'", filter.limit, filter.offset);
}

unsigned int Access::getTotalAccessNum(const Filter& filter) {
  Statement count(*db_, getCountCmd(filter));
  if (!count.ok()) {
    HandleDBError(*db_, count.code());
    return 0;
  }
  if (count.Next()) return count.Int(0);
  MAILLOG_ERR("sqlite3_step: [%d] %s\n", count.code(), count.message());
  return 0;
}

std::list<AccessInfo> Access::getAllAccessList(const Filter& filter) {
  std::list<AccessInfo> rules;
  if (queryAccessData(rules, getQueryCmd(filter).c_str()) != SQLITE_OK) {
    MAILLOG_ERR("load Access data fail");
  }
  return rules;
}

int Access::ReadPage(std::list<AccessInfo>& rules, Type type, int offset, int limit,
                     const std::string& column, const std::string& direction) {
  static const std::set<std::string_view> kColumns = {"name_type", "name", "type", "access"};

  if (kColumns.contains(column) && IsSortDirection(direction)) {
    const std::string sql =
        StringPrintf("SELECT * FROM access_table WHERE type = %d ORDER BY %s %s",
                     static_cast<int>(type), column.c_str(), direction.c_str()) +
        PageClause(limit, offset);
    if (queryAccessData(rules, sql.c_str()) == SQLITE_OK) return 0;
  }
  MAILLOG_ERR("load Access data fail");
  return -1;
}

std::list<AccessInfo> Access::LoadAccessList(Type type, int offset, int limit, const char* column,
                                             const char* direction) {
  std::list<AccessInfo> rules;
  ReadPage(rules, type, offset, limit, column ? column : "", direction ? direction : "");
  return rules;
}

std::list<AccessInfo> Access::getAccessList(Type type, int offset, int limit) {
  return LoadAccessList(type, offset, limit, "name", "desc");
}

int Access::setAccess(const std::list<AccessInfo>& rules) {
  for (const AccessInfo& rule : rules) {
    if (!AcceptName(rule.name)) return -1;
  }
  Batch batch(*db_, ChangeCheck());
  for (const AccessInfo& rule : rules) {
    batch.Run(
        "INSERT OR REPLACE INTO access_table (name_type, name, type, access) VALUES (?, ?, ?, ?)",
        rule.name_type, rule.name, rule.type, rule.access);
  }
  return Commit(*db_, batch, "fail to insert info into access table");
}

int Access::addAccess(Type type, NameType name_type, const std::string& name, AccessStatus status) {
  return setAccess({{name, status, type, name_type}});
}

int Access::deleteAccess(const std::list<AccessInfo>& rules) {
  Batch batch(*db_, ChangeCheck());
  for (const AccessInfo& rule : rules) {
    batch.Run("DELETE FROM access_table WHERE name_type = ? AND name = ? AND type = ?",
              rule.name_type, rule.name, rule.type);
  }
  return Commit(*db_, batch, "fail to delete info into access table");
}
