#include "core/sql_store.h"

#include <zarvtarnwell/core/log.h>

namespace zarvtarnwell {

Batch::Batch(DBHandler& db) : db_(db) {
  if (!db.isConnect()) {
    Fail(SQLITE_MISUSE, "not connected");
  } else if ((code_ = transaction_.emplace(db).code()) != SQLITE_OK) {
    message_ = sqlite3_errstr(code_);
  }
}

Statement& Batch::Prepared(std::string_view sql) {
  const auto known = statements_.find(sql);
  if (known != statements_.end()) return known->second;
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

int RegenerateIfCorrupt(DBHandler& db, int result, const char* message) {
  if (result != SQLITE_CORRUPT) return result;
  MAILLOG_ERR("%s", message);
  return db.regenDB();
}

}  // namespace zarvtarnwell
