// What the stores that keep their data in SQLite share: changes, the log line of a failed query,
// and the repair of a corrupt database.

#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/statement.h"

namespace zarvtarnwell {

// Changes that are stored together or not at all.
//
//   Batch batch(db);
//   for (const std::string& name : names) batch.Run("DELETE FROM list WHERE name = ?", name);
//   if (batch.Commit() != SQLITE_OK) return -1;
//
// The first failure is logged and sticks.
class Batch {
 public:
  explicit Batch(DBHandler& db, BeforeCommit check = BeforeCommit::kNothing);

  // Each text is prepared once, however often it is run.
  template <class... Values>
  void Run(std::string_view sql, const Values&... values) {
    if (code_ == SQLITE_OK) Step(Prepared(sql).Bind(values...));
  }

  // Returns SQLITE_OK, or the result of what failed; everything is then rolled back.
  int Commit();
  // The same for a store with a message of its own for that. Returns 0 or -1.
  int CommitOrLog(const char* failure);
  const char* message() const { return message_.c_str(); }

 private:
  Statement& Prepared(std::string_view sql);
  void Step(Statement& statement);
  void Fail(int code, const char* message);

  DBHandler& db_;
  std::optional<Transaction> transaction_;
  std::map<std::string, Statement, std::less<>> statements_;
  int code_ = SQLITE_OK;
  std::string message_;
};

// Logs why a statement could not be prepared or stepped.
void LogFailure(const Statement& statement);

// Whether a query has got through so far. If not, logs the step that failed.
bool Succeeded(const Statement& query);

// Whether `result` says that the file holds no sound database: SQLite finds it corrupt, finds no
// database header, or finds no table at all in it, as in a file cut to nothing.
bool IsDamaged(DBHandler& db, int result);

// If IsDamaged(): logs `message`, keeps the damaged file aside, starts an empty database of the
// kind asked for and returns the result of that. Any other result is returned as it is.
int RegenerateIfCorrupt(DBHandler& db, int result, const char* message = "db corrupt, need regen",
                        DBHandler::Regeneration kind = DBHandler::Regeneration::kFresh);

// CheckSendable() on the file of a handler, which connects for the check only if it is not
// connected, and creates no file that is missing (SQLITE_CANTOPEN).
int CheckSendable(DBHandler& db);

}  // namespace zarvtarnwell
