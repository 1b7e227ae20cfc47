/*
 * Collects SQL changes into one transaction, and turns SQLite results into log lines or a new
 * database. A change goes from Run() through Prepared() and Step(); a failed step reaches code_
 * through Fail(), and further runs then do nothing. Commit() ends the transaction either way. The
 * repair starts from the result of an earlier call.
 */
#include "core/sql_store.h"

#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/platform/os/file.h>

#include <memory>

namespace zarvtarnwell {

Batch::Batch(DBHandler& db, BeforeCommit check) : db_(db) {
  // Without a connection transaction_ stays empty, so Commit() may reach into it only while code_
  // is SQLITE_OK.
  if (!db.isConnect()) {
    Fail(SQLITE_MISUSE, "not connected");
  } else if ((code_ = transaction_.emplace(db, check).code()) != SQLITE_OK) {
    message_ = sqlite3_errstr(code_);
  }
}

Statement& Batch::Prepared(std::string_view sql) {
  const auto known = statements_.find(sql);
  if (known != statements_.end()) return known->second;
  // Built in place, as a Statement can be neither copied nor moved. Later additions to the map
  // leave this reference valid.
  return statements_.try_emplace(std::string(sql), db_, sql).first->second;
}

void Batch::Step(Statement& statement) {
  if (statement.Run() != SQLITE_OK) Fail(statement.code(), statement.message());
}

void Batch::Fail(int code, const char* message) {
  code_ = code;
  message_ = message;
  MAILLOG_ERR("sqlite3_exec fail, err=[%d], %s", code, message);
}

int Batch::Commit() {
  statements_.clear();
  if (code_ == SQLITE_OK && (code_ = transaction_->Commit()) != SQLITE_OK) {
    message_ = sqlite3_errstr(code_);
  }
  // Rolls back what was not committed, so changes that ran before the first failure are not stored
  // either.
  transaction_.reset();
  return code_;
}

int Batch::CommitOrLog(const char* failure) {
  if (Commit() == SQLITE_OK) return 0;
  MAILLOG_ERR("%s", failure);
  return -1;
}

void LogFailure(const Statement& statement) {
  MAILLOG_ERR("%s: [%d] %s\n", statement.prepared() ? "sqlite3_step" : "sqlite3_prepare_v2",
              statement.code(), statement.message());
}

bool Succeeded(const Statement& query) {
  if (!query.ok()) LogFailure(query);
  return query.ok();
}

namespace {

// A file cut to nothing opens as a database without tables, and every statement then fails for
// want of its table. No creation script leaves a database so.
bool HoldsNoTable(DBHandler& db) {
  if (!db.isConnect()) return false;
  sqlite3_stmt* raw = nullptr;
  const int prepared =
      sqlite3_prepare_v2(db.getDB(), "SELECT 1 FROM main.sqlite_master;", -1, &raw, nullptr);
  const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> query(raw, sqlite3_finalize);
  return prepared == SQLITE_OK && sqlite3_step(raw) == SQLITE_DONE;
}

}  // namespace

// A damaged file stays damaged on every later call, so each of these must lead to a new one.
bool IsDamaged(DBHandler& db, int result) {
  // A mistake in the SQL gives SQLITE_ERROR too, so that counts as damage only without any table:
  // a misspelt column in a filled database must not cost its data.
  return result == SQLITE_CORRUPT || result == SQLITE_NOTADB ||
         (result == SQLITE_ERROR && HoldsNoTable(db));
}

int RegenerateIfCorrupt(DBHandler& db, int result, const char* message,
                        DBHandler::Regeneration kind) {
  if (!IsDamaged(db, result)) return result;
  MAILLOG_ERR("%s", message);
  return db.regenDB(kind);
}

int CheckSendable(DBHandler& db) {
  const bool was_connected = db.isConnect();
  if (!was_connected && !WLIBCFileExist(db.getDBPath())) return SQLITE_CANTOPEN;
  if (const int connected = db.connect(); connected != SQLITE_OK) return connected;
  const int result = CheckSendable(db.getDB());
  // A connection that was open before stays, since disconnecting finalizes the statements on it.
  if (!was_connected) db.disconnect();
  return result;
}

}  // namespace zarvtarnwell
