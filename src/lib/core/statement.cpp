/*
 * Runs SQL through SQLite, keeps transactions from ending half done, and checks whether a database
 * is sound. A Statement goes from Prepare() through the binds to Next(); a failure stays in code_,
 * and Usable() then turns further binds and steps away until Rewind(). Live() yields no statement
 * once the handler's generation has ended. A Transaction holds open_ from a successful begin to
 * its commit or rollback. The checks prepare their queries on the bare connection through
 * FirstValue().
 */
#include "core/statement.h"

#include <zarvtarnwell/core/log.h>

#include <cstdarg>
#include <memory>
#include <optional>
#include <utility>

namespace zarvtarnwell {

// After the handler has finalized the statement, Live() gives null, which sqlite3_finalize
// ignores; passing statement_ itself would free it twice.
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
  // An SQL text that is empty or only a comment also ends here: SQLite prepares it with SQLITE_OK
  // but makes no statement.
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
  // Keeps the code and message of a failed Prepare(), which the Bind() in the constructor would
  // otherwise wipe out.
  if (!Live()) return;
  // The result only repeats the failure of the last step. Old bindings survive a reset, so a
  // parameter that gets no new value keeps its previous one.
  sqlite3_reset(statement_);
  code_ = SQLITE_OK;
  message_.clear();
}

void Statement::BindNull() {
  // SQLite counts parameters from 1: after Bind(a, b) bound_ is 2, and the next value goes to
  // parameter 3. One too many fails with SQLITE_RANGE.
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
  // SQLITE_DONE must not reach Check(), which would take it for a failure; code_ stays SQLITE_OK
  // at the end of the rows.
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
  // Asked for after the text, whose conversion can change the length. The count keeps zero bytes
  // inside the value.
  return std::string(reinterpret_cast<const char*>(text), sqlite3_column_bytes(statement_, column));
}

int64_t Statement::Int64(int column) const {
  return Live() ? sqlite3_column_int64(statement_, column) : 0;
}

// A stand-in is replaced whole by another node's copy, which would silently drop whatever was
// written into it; so nothing is, and the caller reports a plain failure.
Transaction::Transaction(DBHandler& db, BeforeCommit check)
    : db_(db), check_(check), code_(db.FollowReplacement()) {
  if (code_ == SQLITE_OK && db.IsStandIn()) {
    MAILLOG_ERR("Not changing %s, which waits for another node's copy", db.getDBPath().c_str());
    code_ = db.error_code_ = kStandInRefused;
  }
  if (code_ == SQLITE_OK) code_ = db.beginTransaction();
  open_ = code_ == SQLITE_OK;
}

int Transaction::Commit() {
  // A second call, or one after Rollback(), finds code_ still SQLITE_OK from the begin, and must
  // not report success.
  if (!open_) return code_ != SQLITE_OK ? code_ : SQLITE_MISUSE;
  if (check_ == BeforeCommit::kWholeFileSound) {
    if (const int sound = CheckSendable(db_.getDB()); sound != SQLITE_OK) {
      MAILLOG_ERR("Not committing to %s, which is damaged: [%d]", db_.getDBPath().c_str(), sound);
      Rollback();
      // The repair goes by the handler's result, as after any failed statement.
      return db_.error_code_ = sound;
    }
  }
  const int result = db_.commitTransaction();
  // A commit that fails with SQLITE_BUSY leaves the transaction open in SQLite, so it is ended
  // here.
  Rollback();
  return result;
}

void Transaction::Rollback() {
  // Clearing open_ first makes a repeated call, such as the destructor's, do nothing. SQLite may
  // already have rolled back by itself, for instance on a full disk.
  if (std::exchange(open_, false) && db_.isInTran()) db_.Rollback();
}

namespace {

// The first column of the first row of `sql`, which names no table; nothing if there is no row.
// `code` is the result of the step that failed, if one did.
std::optional<std::string> FirstValue(sqlite3* connection, const char* sql, int& code) {
  sqlite3_stmt* raw = nullptr;
  code = sqlite3_prepare_v2(connection, sql, -1, &raw, nullptr);
  const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> query(raw, sqlite3_finalize);
  if (code != SQLITE_OK) return std::nullopt;
  const int stepped = sqlite3_step(raw);
  // No row is no failure: code stays SQLITE_OK, by which callers tell the two apart.
  if (stepped == SQLITE_DONE) return std::nullopt;
  if (stepped != SQLITE_ROW) {
    code = stepped;
    return std::nullopt;
  }
  const unsigned char* text = sqlite3_column_text(raw, 0);
  // NULL becomes an empty text, so that a result without a value means that there was no row.
  return text ? reinterpret_cast<const char*>(text) : "";
}

}  // namespace

int CheckSendable(sqlite3* connection) {
  if (!connection) return SQLITE_MISUSE;
  int code = SQLITE_OK;
  const std::optional<std::string> id = FirstValue(connection, "PRAGMA application_id;", code);
  if (code != SQLITE_OK) return code;
  if (id == std::to_string(kStandInApplicationId)) return kStandInRefused;
  const std::optional<std::string> check = FirstValue(connection, "PRAGMA quick_check(1);", code);
  if (code != SQLITE_OK) return code;
  if (check != "ok") return SQLITE_CORRUPT;
  // A file cut to nothing reads as a sound database without tables, which no creation script makes.
  const bool has_table =
      FirstValue(connection, "SELECT 1 FROM main.sqlite_master;", code).has_value();
  if (code != SQLITE_OK) return code;
  return has_table ? SQLITE_OK : SQLITE_CORRUPT;
}

bool IsStandInFile(const std::string& path) {
  sqlite3* raw = nullptr;
  const int opened = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  // Takes the handle before the result is looked at, since SQLite usually hands one out even when
  // opening fails, and it must be closed.
  const std::unique_ptr<sqlite3, int (*)(sqlite3*)> connection(raw, sqlite3_close);
  if (opened != SQLITE_OK) return false;
  int code = SQLITE_OK;
  const std::optional<std::string> id = FirstValue(raw, "PRAGMA application_id;", code);
  return code == SQLITE_OK && id == std::to_string(kStandInApplicationId);
}

int CheckSendableImage(std::string_view bytes) {
  sqlite3* raw = nullptr;
  int result = sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE, nullptr);
  const std::unique_ptr<sqlite3, int (*)(sqlite3*)> connection(raw, sqlite3_close);
  if (result != SQLITE_OK) return result;
  // Read in place: SQLite neither copies nor changes the bytes.
  auto* data = reinterpret_cast<unsigned char*>(const_cast<char*>(bytes.data()));
  // Without SQLITE_DESERIALIZE_FREEONCLOSE the bytes remain the caller's, and must stay in place
  // until this function returns.
  result =
      sqlite3_deserialize(raw, "main", data, static_cast<sqlite3_int64>(bytes.size()),
                          static_cast<sqlite3_int64>(bytes.size()), SQLITE_DESERIALIZE_READONLY);
  return result == SQLITE_OK ? CheckSendable(raw) : result;
}

std::string SqlFormat(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const std::unique_ptr<char, void (*)(void*)> sql(sqlite3_vmprintf(format, arguments),
                                                   sqlite3_free);
  va_end(arguments);
  // SQLite returns null when memory runs out. Otherwise "'%q'" with the value it's gives 'it''s'.
  if (!sql) throw std::bad_alloc();
  return sql.get();
}

}  // namespace zarvtarnwell
