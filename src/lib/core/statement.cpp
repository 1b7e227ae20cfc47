#include "core/statement.h"

#include <zarvtarnwell/core/log.h>

#include <cstdarg>
#include <utility>

namespace zarvtarnwell {

Statement::~Statement() { sqlite3_finalize(Live()); }

void Statement::Prepare(DBHandler& db, std::string_view sql) {
  generation_ = db.generation_;
  if ((code_ = db.FollowReplacement()) != SQLITE_OK) {
    message_ = sqlite3_errstr(code_);
    return;
  }
  code_ = db.isConnect() ? sqlite3_prepare_v2(db.getDB(), sql.data(), static_cast<int>(sql.size()),
                                              &statement_, nullptr)
                         : SQLITE_MISUSE;
  if (!ok()) message_ = db.isConnect() ? sqlite3_errmsg(db.getDB()) : "not connected";
}

bool Statement::Usable() {
  if (ok() && !Live()) {
    code_ = SQLITE_MISUSE;
    message_ = "statement is finalized";
  }
  return ok();
}

void Statement::Check(int result) {
  code_ = result;
  if (!ok()) message_ = sqlite3_errmsg(sqlite3_db_handle(statement_));
}

void Statement::Rewind() {
  bound_ = 0;
  done_ = false;
  if (!Live()) return;
  sqlite3_reset(statement_);
  code_ = SQLITE_OK;
  message_.clear();
}

void Statement::BindNull() {
  if (Usable()) Check(sqlite3_bind_null(statement_, ++bound_));
}

void Statement::BindInteger(int64_t value) {
  if (Usable()) Check(sqlite3_bind_int64(statement_, ++bound_, value));
}

void Statement::BindReal(double value) {
  if (Usable()) Check(sqlite3_bind_double(statement_, ++bound_, value));
}

void Statement::BindText(std::string_view value) {
  if (!Usable()) return;
  // A null pointer would bind NULL.
  Check(sqlite3_bind_text64(statement_, ++bound_, value.empty() ? "" : value.data(), value.size(),
                            SQLITE_TRANSIENT, SQLITE_UTF8));
}

bool Statement::Next() {
  // SQLite would run a finished statement again.
  if (done_ || !Usable()) return false;
  const int result = sqlite3_step(statement_);
  if (result == SQLITE_ROW) return true;
  done_ = true;
  if (result != SQLITE_DONE) Check(result);
  return false;
}

int Statement::Run() {
  while (Next()) {
  }
  return code_;
}

bool Statement::IsNull(int column) const {
  return !Live() || sqlite3_column_type(statement_, column) == SQLITE_NULL;
}

std::string Statement::Text(int column) const {
  const unsigned char* text = Live() ? sqlite3_column_text(statement_, column) : nullptr;
  if (!text) return {};
  return std::string(reinterpret_cast<const char*>(text), sqlite3_column_bytes(statement_, column));
}

int64_t Statement::Int64(int column) const {
  return Live() ? sqlite3_column_int64(statement_, column) : 0;
}

// A stand-in is replaced whole by another node's copy, which would silently drop whatever was
// written into it; so nothing is, and the caller reports a plain failure.
Transaction::Transaction(DBHandler& db) : db_(db), code_(db.FollowReplacement()) {
  if (code_ == SQLITE_OK && db.IsStandIn()) {
    MAILLOG_ERR("Not changing %s, which waits for another node's copy", db.getDBPath().c_str());
    code_ = db.error_code_ = kStandInRefused;
  }
  if (code_ == SQLITE_OK) code_ = db.beginTransaction();
  open_ = code_ == SQLITE_OK;
}

int Transaction::Commit() {
  if (!open_) return code_ != SQLITE_OK ? code_ : SQLITE_MISUSE;
  const int result = db_.commitTransaction();
  Rollback();
  return result;
}

void Transaction::Rollback() {
  if (std::exchange(open_, false) && db_.isInTran()) db_.Rollback();
}

std::string SqlFormat(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const std::unique_ptr<char, void (*)(void*)> sql(sqlite3_vmprintf(format, arguments),
                                                   sqlite3_free);
  va_end(arguments);
  if (!sql) throw std::bad_alloc();
  return sql.get();
}

}  // namespace zarvtarnwell
