// What the policy lists have in common: changes, searches, repair and replication of a database.

#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cluster/pushed_database.h"
#include "core/postfix_table.h"
#include "core/sql_store.h"

namespace zarvtarnwell {

// What ChangeDatabase returns for a change that was stored on this node but not sent.
inline constexpr int kStoredNotSent = -2;

// Opens a database that travels under `push_key`, stores what `work` puts into a batch as a
// SentChange, closes it and sends it. Returns 0, -1 if nothing was stored, or kStoredNotSent. A
// change that meets a damaged file fails, and the file is repaired by RepairFromPeer.
template <class Work>
int ChangeDatabase(const std::string& path, const std::string& creation_script,
                   const char* push_key, Work work) {
  SentChange change(push_key, path);
  if (!change) return -1;
  DBHandler db(path, creation_script);
  const int connected = db.connect();
  if (connected != SQLITE_OK) {
    RepairFromPeer(db, connected, push_key);
    return -1;
  }
  Batch batch(db, ChangeCheck());
  work(batch);
  const int result = batch.Commit();
  RepairFromPeer(db, result, push_key);
  if (result != SQLITE_OK) return -1;
  db.disconnect();
  return change.Push(db) ? 0 : kStoredNotSent;
}

// The WHERE clause of a search and the values of its parameters.
class Conditions {
 public:
  // Rows have to meet every condition. Values are texts or integers.
  template <class... Values>
  void Add(std::string_view condition, const Values&... values) {
    sql_.append(sql_.empty() ? " WHERE (" : " AND (").append(condition).append(")");
    (values_.emplace_back(values), ...);
  }

  // Empty without conditions.
  const std::string& sql() const { return sql_; }
  void BindTo(Statement& statement) const;

 private:
  std::string sql_;
  std::vector<std::variant<int64_t, std::string>> values_;
};

// The LIKE pattern for texts that contain `keyword`, in which "%" and "_" stay wildcards.
inline std::string Containing(const std::string& keyword) { return '%' + keyword + '%'; }

// " LIMIT n OFFSET m". A negative limit is no limit.
std::string PageClause(int64_t limit, int64_t offset);

// Whether `word` is ASC or DESC, in any case.
bool IsSortDirection(const std::string& word);

inline constexpr char kCountList[] = "count(*)";

// Whether `list` is "*", kCountList, or all of `columns` in order with commas between them.
bool IsSelectList(const std::string& list, const std::vector<std::string>& columns);

// The queries of a store that replaces a corrupt database when it cannot prepare one.
// The number that `sql` selects, or -1; 0 after a regeneration.
int CountOrRegenerate(DBHandler& db, const std::string& sql, const Conditions& conditions);
// What a listing returns once it has read `rows`: 0, also after a regeneration, or -1.
int FinishOrRegenerate(DBHandler& db, const Statement& rows);

// Whether the cluster is healthy and no operation on it is under way.
bool ClusterIsNormal();

// A table that takes the place of a caller's file and keeps that file's owner and mode. Failures
// are logged, and leave the file as it was.
class TableExport {
 public:
  explicit TableExport(const std::string& path);

  bool opened() const { return opened_; }
  void AddLine(std::string_view line) { table_.AddLine(line); }
  // Only if opened(). Returns 0 or -1.
  int Commit();

 private:
  std::string path_;
  PostfixTable table_;
  bool opened_;
};

}  // namespace zarvtarnwell
