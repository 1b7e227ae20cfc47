/*
 * Keeps a list of file extensions in an SQLite table and turns it into one regular expression for
 * attachment names. Add and Delete pass their SQL through Change, which runs it once per entry and
 * also supplies the script that creates the table with its defaults. GetFilterRule reads the list
 * back through GetList and joins it into a single alternation.
 */
#include <zarvtarnwell/policy/attachment_filter.h>

#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/core/utils/text.h>

#include "policy/store.h"

namespace zarvtarnwell::attachment_filter {
namespace {

constexpr char kDatabase[] = "/var/packages/Orvexa-Server/etc/attachment_filter.db";
constexpr char kPushKey[] = "tarnwell_attachment_filter_db";

// Entries are pieces of a regular expression, not plain names: "ws[cfh]" stands for wsc, wsf and
// wsh.
constexpr const char* kDefaults[] = {
    "fdf", "ani", "cur",   "ceo",           "cab",      "reg",     "cnf",    "hta",    "ins",
    "job", "lnk", "pif",   "scf",           "sct",      "shb",     "shs",    "xnk",    "cer",
    "its", "mau", "prf",   "pst",           "vsmacros", "ws",      "com",    "src",    "bat",
    "cmd", "cpl", "mhtml", "ma[dfgmqrsvw]", "vb[es]",   "ws[cfh]", "md[az]", "vs[stw]"};

std::string CreationScript() {
  std::string script =
      "create table attachment_filter_table(file_type TEXT);"
      "create unique index file_type_index on attachment_filter_table(file_type);"
      "begin transaction;";
  for (const char* entry : kDefaults) {
    script += SqlFormat("insert or ignore into attachment_filter_table values ('%q');", entry);
  }
  return script + "commit transaction;";
}

int Change(const char* sql, const std::list<std::string>& entries) {
  const int result = ChangeDatabase(kDatabase, CreationScript(), kPushKey, [&](Batch& batch) {
    for (const std::string& entry : entries) batch.Run(sql, entry);
  });
  return result == 0 ? 0 : -1;
}

}  // namespace

// Appends to entries and returns the length of the whole list, so the count is that of the matches
// only if the list came in empty.
int GetList(std::list<std::string>& entries, const std::string& keyword) {
  DBHandler db(kDatabase, CreationScript());
  if (db.connect() != SQLITE_OK) return -1;
  Statement row(db, "SELECT * FROM attachment_filter_table WHERE file_type LIKE ?",
                Containing(keyword));
  while (row.Next()) entries.push_back(row.Text(0));
  return Succeeded(row) ? static_cast<int>(entries.size()) : -1;
}

int Add(const std::list<std::string>& entries) {
  if (entries.empty()) return -1;
  // With the unique index on file_type, adding an entry that is already there replaces it instead
  // of failing.
  return Change("INSERT OR REPLACE INTO attachment_filter_table (file_type) VALUES (?)", entries);
}

int Delete(const std::list<std::string>& entries) {
  return Change("DELETE FROM attachment_filter_table WHERE file_type = ?", entries);
}

int GetFilterRule(std::string& rule) {
  std::list<std::string> entries;
  if (GetList(entries, "") < 0) {
    MAILLOG_ERR("Failed to get attachment filter list");
    return -1;
  }
  std::string extensions = StringJoin(entries, "|");
  // Dots are escaped before the frame is added, whose own ".*" must stay a wildcard. The entries
  // "exe" and "tar.gz" give ".*\.(exe|tar\.gz)$".
  StrReplace(extensions, ".", "\\.");
  rule = ".*\\.(" + extensions + ")$";
  return 0;
}

}  // namespace zarvtarnwell::attachment_filter
