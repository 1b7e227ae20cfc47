/*
 * Stores a whitelist of patterns in SQLite and offers adding, changing, deleting and paged
 * searching. The methods supply the SQL and the values, and one PatternDatabase, owned by the
 * object, runs them. ConnectDB opens it, and the destructor ends with CloseAndPush, so the
 * object's lifetime decides when that happens.
 */
#include <zarvtarnwell/policy/dkim_sign_whitelist.h>

#include "policy/pattern_database.h"

using namespace zarvtarnwell;

namespace {

constexpr char kDatabase[] = "/var/packages/Orvexa-Server/etc/dkim_sign_whitelist.db";
constexpr char kPushKey[] = "tarnwell_dkim_sign_whitelist_db";
constexpr char kCreationScript[] =
    "BEGIN TRANSACTION;"
    "CREATE TABLE whitelist(id INTEGER, enabled INTEGER, description TEXT, pattern TEXT, "
    "PRIMARY KEY (id));"
    "CREATE INDEX IF NOT EXISTS whitelist_enabled_idx ON whitelist (enabled);"
    "CREATE INDEX IF NOT EXISTS whitelist_description_idx ON whitelist (description);"
    "CREATE INDEX IF NOT EXISTS whitelist_pattern_idx ON whitelist (pattern);"
    "COMMIT TRANSACTION;";

// Reads by position, in the order of the table's columns: id, enabled, description, pattern. A
// change to that order has to be made here too.
DKIMSignWhitelistItem ItemOf(const Statement& row) {
  return {row.Int(0), row.Int(1) != 0, row.Text(2), row.Text(3)};
}

}  // namespace

DKIMSignWhitelist::DKIMSignWhitelist()
    : db_(std::make_unique<PatternDatabase>(kDatabase, kCreationScript, kPushKey)) {}

DKIMSignWhitelist::~DKIMSignWhitelist() { db_->CloseAndPush(); }

int DKIMSignWhitelist::ConnectDB() { return db_->Connect(); }

// The id is the row id, for which SQLite takes the largest one plus one.
int DKIMSignWhitelist::Add(const DKIMSignWhitelistItem& item) {
  return db_->Change("INSERT INTO whitelist (enabled, description, pattern) VALUES (?, ?, ?)",
                     item.enabled, item.description, item.pattern);
}

int DKIMSignWhitelist::Set(const DKIMSignWhitelistItem& item) {
  // A pattern from which NetworkOf gets no network is refused before the database is touched.
  if (!NetworkOf(item.pattern)) return -1;
  return db_->Change("UPDATE whitelist SET enabled = ?, description = ?, pattern = ? WHERE id = ?",
                     item.enabled, item.description, item.pattern, item.id);
}

int DKIMSignWhitelist::Delete(int id) {
  return db_->Change("DELETE FROM whitelist WHERE id = ?", id);
}

int DKIMSignWhitelist::Search(int offset, int limit, int enabled, const std::string& keyword,
                              std::vector<DKIMSignWhitelistItem>& items, bool to_cidr) {
  const int count = db_->Search("whitelist", PatternConditions(enabled, keyword),
                                PageClause(limit, offset), items, ItemOf);
  // Converts the patterns in the returned items, not those in the table, and leaves the items
  // alone if the search failed.
  if (count >= 0 && to_cidr) {
    ConvertPatterns(items, [](const auto& item) { return NetworkOf(item.pattern); });
  }
  return count;
}
