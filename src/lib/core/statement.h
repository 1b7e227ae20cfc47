// The one place that prepares and steps SQL.
//
//   Statement rows(db, "SELECT name, quota FROM quota WHERE name LIKE ?", pattern);
//   while (rows.Next()) quotas[rows.Text(0)] = rows.Int(1);
//   if (!rows.ok()) MAILLOG_ERR("sqlite3_step: [%d] %s", rows.code(), rows.message());
//
// Values are bound, so no text can change what a statement does. Nothing here logs but the refusal
// of a stand-in: each store has its own messages.
//
// If another file has taken the database's place, a Statement or a Transaction begins on that one,
// provided that no other is alive on the handler. A change belongs in a Transaction, whose commit
// notices a replacement that came later.

#pragma once

#include <zarvtarnwell/core/DBHandler.h>

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

namespace zarvtarnwell {

// The first failure sticks until Bind(). If the handler has finalized the statement (disconnect,
// regenDB) or is gone, further steps fail with SQLITE_MISUSE and columns read as NULL.
class Statement {
 public:
  // Prepares one statement and binds `values` to its first parameters.
  template <class... Values>
  Statement(DBHandler& db, std::string_view sql, const Values&... values) {
    Prepare(db, sql);
    Bind(values...);
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Starts over with other values: texts, numbers, enumerations or nullptr. They are copied.
  template <class... Values>
  Statement& Bind(const Values&... values) {
    Rewind();
    (BindNext(values), ...);
    return *this;
  }

  // Binds the next parameter, for statements whose number of values varies.
  template <class Value>
  void BindNext(const Value& value) {
    if constexpr (std::is_null_pointer_v<Value>) {
      BindNull();
    } else if constexpr (std::is_integral_v<Value> || std::is_enum_v<Value>) {
      BindInteger(static_cast<int64_t>(value));
    } else if constexpr (std::is_floating_point_v<Value>) {
      BindReal(value);
    } else {
      BindText(value);
    }
  }

  // Steps to the next row. False at the end of the rows and on failure; ok() tells which.
  bool Next();
  // Steps to the end and returns code().
  int Run();

  // Columns of the current row. NULL reads as empty or 0.
  bool IsNull(int column) const;
  std::string Text(int column) const;
  int Int(int column) const { return static_cast<int>(Int64(column)); }
  int64_t Int64(int column) const;

  bool prepared() const { return statement_ != nullptr; }
  bool ok() const { return code_ == SQLITE_OK; }
  // SQLITE_OK, or the result and the message of the call that failed.
  int code() const { return code_; }
  const char* message() const { return message_.c_str(); }

 private:
  sqlite3_stmt* Live() const { return generation_.expired() ? nullptr : statement_; }
  bool Usable();
  void Check(int result);
  void Prepare(DBHandler& db, std::string_view sql);
  void Rewind();
  void BindNull();
  void BindInteger(int64_t value);
  void BindReal(double value);
  void BindText(std::string_view value);

  sqlite3_stmt* statement_ = nullptr;
  std::weak_ptr<void> generation_;
  int bound_ = 0;
  bool done_ = false;
  int code_ = SQLITE_OK;
  std::string message_;
};

// What a Transaction begins with on a stand-in of DBHandler::regenDB, which takes no change. An
// extended code of the library's own, which SQLite never returns, so that no other read-only
// failure is taken for it; its primary code and its text are SQLite's "readonly".
inline constexpr int kStandInRefused = SQLITE_READONLY | (100 << 8);

// The application id that marks a stand-in; no creation script sets one.
inline constexpr int kStandInApplicationId = 0x4F585354;

// What a Transaction makes sure of before it commits.
enum class BeforeCommit {
  kNothing,
  // That the whole file passes CheckSendable(), with the change in it. A database that another
  // node's copy replaces once it is found damaged would take a change stored in it along; so such
  // a change fails instead, with SQLITE_CORRUPT, and nothing of it is stored.
  kWholeFileSound,
};

// Whether the database on `connection` may go to the other nodes: SQLITE_OK if it is no stand-in,
// SQLite's quick check finds it sound and it holds a table; kStandInRefused for a stand-in;
// SQLITE_CORRUPT or SQLITE_NOTADB if it is damaged; or why it could not be looked at. The one
// check of every database that leaves a node, wherever its bytes are read.
int CheckSendable(sqlite3* connection);
// The same for the bytes of a whole database file, which are read where they are.
int CheckSendableImage(std::string_view bytes);
// Whether the database file at `path` is a stand-in. It is opened read-only, and a missing file is
// not created.
bool IsStandInFile(const std::string& path);

// A transaction that is rolled back unless Commit() succeeds. The handler logs a failed begin or
// commit. Let its first statement be a write: SQLite does not wait for a reader turned writer.
// On a stand-in it does not begin: code() is kStandInRefused, also in the handler's getErrCode(),
// with a log line.
class Transaction {
 public:
  explicit Transaction(DBHandler& db, BeforeCommit check = BeforeCommit::kNothing);
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction() { Rollback(); }

  // The result of the begin.
  int code() const { return code_; }
  // Returns the result of the begin if that failed, else that of the commit.
  int Commit();
  // Call this before disconnecting, which would commit.
  void Rollback();

 private:
  DBHandler& db_;
  BeforeCommit check_;
  int code_;
  bool open_;
};

// sqlite3_mprintf into a text of any length: "%q" quotes a value inside '', "%w" a name inside "".
// For what cannot be bound. A value ends at its first zero byte.
std::string SqlFormat(const char* format, ...);

}  // namespace zarvtarnwell
