/*
 * Keeps access patterns in two tables of one SQLite database and adds, edits, deletes and searches
 * them. A call first checks its table name against the two fixed ones, because the name is pasted
 * into the SQL, and then hands a statement to PatternDatabase, which connects on demand. Changes
 * are stored at once, but they are pushed only when the object is destroyed, and only if sync_ is
 * set.
 */
#include <zarvtarnwell/policy/global_access.h>

#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/platform/os/text.h>
#include <zarvtarnwell/platform/package/eai.h>

#include "policy/pattern_database.h"

using namespace zarvtarnwell;

namespace {

constexpr char kDatabase[] = "/var/packages/Orvexa-Server/etc/global_access_list.db";
constexpr char kPushKey[] = "tarnwell_global_access_db";
constexpr const char* kTables[] = {GlobalAccess::kBlacklist, GlobalAccess::kWhitelist};

std::string CreationScript() {
  std::string script = "BEGIN TRANSACTION;";
  for (const char* table : kTables) {
    script += StringPrintf(
        "CREATE TABLE %s(id INTEGER, enabled INTEGER, type INTEGER, description TEXT, "
        "pattern TEXT, action INTEGER, PRIMARY KEY (id));",
        table);
    for (const char* column : {"enabled", "type", "description", "pattern"}) {
      script += StringPrintf("CREATE INDEX IF NOT EXISTS %s_%s_idx ON %s (%s);", table, column,
                             table, column);
    }
  }
  return script + "COMMIT TRANSACTION;";
}

// A table's name goes into the statement itself.
bool AcceptTable(const char* name) {
  for (const std::string_view table : kTables) {
    // The string_view makes == compare characters instead of addresses. Null is tested first, as a
    // view must not be built from it.
    if (name && name == table) return true;
  }
  MAILLOG_ERR("Invalid table: '%s'", name ? name : "");
  return false;
}

// Reads by position, because the search selects "*": the order here has to follow the columns in
// CreationScript.
GlobalAccessItem ItemOf(const Statement& row) {
  return {row.Int(0),  row.Int(1) != 0, static_cast<GlobalAccessType>(row.Int(2)),
          row.Text(3), row.Text(4),     static_cast<GlobalAccessAction>(row.Int(5))};
}

std::optional<std::string> PunycodeOf(const std::string& pattern) {
  std::string punycode;
  if (ZARV::ORVEXA_SERVER::ConvertToPunycode(pattern, punycode) == 0) return punycode;
  MAILLOG_ERR("Failed to convert to punycode: '%s'", pattern.c_str());
  return std::nullopt;
}

}  // namespace

GlobalAccess::GlobalAccess()
    : db_(std::make_unique<PatternDatabase>(kDatabase, CreationScript(), kPushKey)) {}

GlobalAccess::~GlobalAccess() {
  if (sync_) db_->CloseAndPush();
}

int GlobalAccess::ConnectDB() { return db_->Connect(); }

// The id is the row id, for which SQLite takes the largest one plus one.
int GlobalAccess::Add(const char* table, const GlobalAccessItem& item) {
  if (!AcceptTable(table)) return -1;
  return db_->Change(
      StringPrintf(
          "INSERT INTO %s (enabled, type, description, pattern, action) VALUES (?, ?, ?, ?, ?)",
          table),
      item.enabled, item.type, item.description, item.pattern, item.action);
}

int GlobalAccess::Set(const char* table, const GlobalAccessItem& item) {
  if (!AcceptTable(table)) return -1;
  // Refused before the database is touched. The pattern is then stored as it was given, not in the
  // form NetworkOf returns.
  if (item.type == kGlobalAccessNetwork && !NetworkOf(item.pattern)) return -1;
  return db_->Change(StringPrintf("UPDATE %s SET enabled = ?, type = ?, description = ?, pattern = "
                                  "?, action = ? WHERE id = ?",
                                  table),
                     item.enabled, item.type, item.description, item.pattern, item.action, item.id);
}

int GlobalAccess::Delete(const char* table, int id) {
  if (!AcceptTable(table)) return -1;
  return db_->Change(StringPrintf("DELETE FROM %s WHERE id = ?", table), id);
}

int GlobalAccess::Search(const char* table, int offset, int limit, int enabled,
                         GlobalAccessType types, const std::string& keyword,
                         std::vector<GlobalAccessItem>& items, bool to_cidr, bool to_punycode) {
  if (!AcceptTable(table)) return -1;
  Conditions conditions = PatternConditions(enabled, keyword);
  if (types != kGlobalAccessAnyType) {
    // `types` is a set of bits, while a row has to hold exactly one. With types 5, rows of type 1
    // and 4 are found; a row of type 3 is not, although 3 & 5 is not zero.
    conditions.Add("type IN (1, 2, 4, 8, 16) AND type & ?", static_cast<int>(types));
  }
  const int count =
      db_->Search(table, conditions, limit == -1 ? "" : PageClause(limit, offset), items, ItemOf);
  if (count < 0) return -1;

  // Rows whose pattern cannot be converted are dropped after counting. Three matching rows with
  // one broken network give two items, and the result is still 3.
  ConvertPatterns(items, [&](const GlobalAccessItem& item) -> std::optional<std::string> {
    if (to_cidr && item.type == kGlobalAccessNetwork) return NetworkOf(item.pattern);
    if (to_punycode && item.type == kGlobalAccessDomain) return PunycodeOf(item.pattern);
    return item.pattern;
  });
  return count;
}
