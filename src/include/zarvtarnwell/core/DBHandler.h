// One SQLite database file and the script that creates it.

#pragma once

#include <list>
#include <memory>
#include <set>
#include <string>
#include <vector>

struct sqlite3;

namespace zarvtarnwell {
class Statement;
class Transaction;
}  // namespace zarvtarnwell

// SQL texts to run in order. Values in them must have been quoted with SQLite's "%q".
using SQLCmd = std::vector<std::string>;

// Results are SQLite result codes (0 is success, a failure is positive) unless said otherwise, and
// failures are logged. One handler serves one thread at a time; handlers on the same file wait for
// each other's locks for up to kBusyTimeoutMs.
//
// A store that meets SQLITE_CORRUPT, SQLITE_NOTADB or a file without any table logs so and calls
// regenDB(). The damaged file is never deleted: it stays beside its path, for whoever looks into
// the damage.
//
// That, or a push from another node, may put a new file at the path while the old one is open. The
// library's stores move over to the new file with their next query or change, and a transaction
// that was overtaken fails.
class DBHandler {
 public:
  static constexpr int kBusyTimeoutMs = 60000;

  // Opens nothing.
  DBHandler(const std::string& path, const std::string& creation_script);
  DBHandler(const DBHandler&) = delete;
  DBHandler& operator=(const DBHandler&) = delete;
  ~DBHandler();

  bool isConnect() const { return db_ != nullptr; }
  bool isInTran() const { return in_transaction_; }

  // Opens the file, first creating it if it is missing (through the creator below, if one is set).
  // 0 at once if already connected.
  int connect();
  // Opens a file that exists. After a failure the handler is not connected.
  bool openDB();
  // What createDB() and regenDB() make.
  enum class Regeneration {
    kFresh,    // a database from the creation script, which is then this node's data
    kStandIn,  // the same, marked as waiting for a sound copy from another node
  };
  // Creates the file from the script (package user, mode 0644) and opens it. The file appears
  // complete or not at all; if another process creates it first, that one is opened.
  int createDB(Regeneration kind = Regeneration::kFresh);
  // What connect() calls in the place of createDB() for a missing file, for every handler of the
  // process: the cluster's part of the library decides there whether a database that other nodes
  // hold starts empty or waits for their copy. Returns as createDB() does.
  using MissingFileCreator = int (*)(DBHandler& db);
  static void SetMissingFileCreator(MissingFileCreator creator);
  // Commits an open transaction, finalizes every statement of the connection and closes it.
  int disconnect();
  // Renames the file to "<path>.damaged-<UTC time>" (with "-N" behind it if that name is taken),
  // logs the new name, and makes the next connect create a new file. A connected handler connects
  // again, to the new file; a stand-in is created at once. If the file that the handler had open
  // has been replaced already, the replacement stays and is opened. If the file cannot be renamed
  // it stays in place, and SQLITE_IOERR is returned.
  int regenDB(Regeneration kind = Regeneration::kFresh);
  // Whether the file is a stand-in of regenDB() that no other file has replaced yet. Connects for
  // the question only, if the handler is not connected; false if the file cannot be read.
  bool IsStandIn();

  int beginTransaction();
  // After a failure isInTran() tells whether the transaction is still open. SQLITE_READONLY if the
  // file has been replaced meanwhile, and the changes have gone with it.
  int commitTransaction();

  // Runs one text, which may hold several statements.
  int ExecCmd(const std::string& sql);
  // Run texts in order and stop at the first failure. In a transaction all of them are applied or
  // none. An empty list without a transaction returns getErrCode().
  int exeCmds(const SQLCmd& statements, bool use_transaction);
  int ExecCmdList(const std::list<std::string>& statements, bool use_transaction);

  // The connection; null while not connected. regenDB() and the questions below may exchange it.
  sqlite3* getDB() const { return db_; }
  std::string getDBPath() const { return path_; }
  // -1 if not connected.
  int setBusyTimeout(int milliseconds);
  // The result of the handler's last operation; -1 before the first.
  int getErrCode() const { return error_code_; }

  // Questions about a table. A failure gives 0, false or nothing. A handler that is not connected
  // connects for the question only.
  int GetTableDataCount(const std::string& table);
  bool IsTableExist(const std::string& table);
  // Compares without regard to case.
  bool IsColumnExists(const std::string& table, const std::string& column);
  std::set<std::string> getColumnList(const std::string& table);

 private:
  friend class zarvtarnwell::Statement;
  friend class zarvtarnwell::Transaction;

  int WriteNewFile(Regeneration kind = Regeneration::kFresh) const;
  int SetAside();
  bool WasReplaced() const;
  int FollowReplacement();
  bool Rollback();
  template <class Statements>
  int RunAll(const Statements& statements, bool use_transaction, bool log_failed_rollback);
  template <class Answer, class Question>
  Answer Ask(Question question);
  int Count(const std::string& sql);

  int error_code_ = -1;
  sqlite3* db_ = nullptr;
  bool in_transaction_ = false;
  std::string path_;
  std::string creation_script_;
  // Replaced whenever the connection's statements are finalized, which is how a Statement knows.
  std::shared_ptr<void> generation_;
};
