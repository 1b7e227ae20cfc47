#include <zarvtarnwell/core/DBHandler.h>

#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/platform/os/file.h>
#include <zarvtarnwell/platform/os/file_replacer.h>
#include <zarvtarnwell/platform/package/paths.h>

#include <fcntl.h>
#include <stdio.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>

#include "core/path_walker.h"
#include "core/statement.h"

using namespace zarvtarnwell;

namespace {

int Exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

// SQLite would play the journal of a deleted database back into the next one of that name.
void RemoveOrphanedJournals(const std::string& path) {
  for (const char* suffix : {"-journal", "-wal", "-shm"}) {
    // In this order: a journal in use has its database by the time it can be seen.
    if (WLIBCFileExist(path + suffix) && !WLIBCFileExist(path)) unlink((path + suffix).c_str());
  }
}

DBHandler::MissingFileCreator missing_file_creator = nullptr;

// The name that a damaged file is kept under. `attempt` counts from 1.
std::string AsideName(const std::string& path, time_t when, int attempt) {
  char stamp[32] = "";
  struct tm utc = {};
  strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", gmtime_r(&when, &utc));
  std::string name = path + ".damaged-" + stamp;
  return attempt == 1 ? name : name + "-" + std::to_string(attempt);
}

}  // namespace

DBHandler::DBHandler(const std::string& path, const std::string& creation_script)
    : path_(path), creation_script_(creation_script), generation_(std::make_shared<char>()) {}

DBHandler::~DBHandler() { disconnect(); }

void DBHandler::SetMissingFileCreator(MissingFileCreator creator) {
  missing_file_creator = creator;
}

int DBHandler::connect() {
  if (isConnect()) return SQLITE_OK;
  if (WLIBCFileExist(path_)) {
    if (!openDB()) MAILLOG_ERR("Failed to openDB");
  } else {
    MAILLOG(LOG_CRIT, "%s isn't exist, create DB", path_.c_str());
    const int created = missing_file_creator ? missing_file_creator(*this) : createDB();
    if (created != SQLITE_OK) MAILLOG_ERR("Create DB fail;");
  }
  return error_code_;
}

bool DBHandler::openDB() {
  if (disconnect() != SQLITE_OK) return false;
  // Never SQLITE_OPEN_CREATE: the next connect would take the empty file for a database.
  error_code_ = sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr);
  if (error_code_ != SQLITE_OK) {
    MAILLOG_ERR("Open database fail. dbpath = [%s], err=[%d]", path_.c_str(), error_code_);
  } else if ((error_code_ = setBusyTimeout(kBusyTimeoutMs)) != SQLITE_OK) {
    MAILLOG_ERR("failed to setBusyTimeout. dbpath = [%s], err=[%d]", path_.c_str(), error_code_);
  } else {
    return true;
  }
  sqlite3_close(db_);
  db_ = nullptr;
  return false;
}

int DBHandler::createDB(Regeneration kind) {
  error_code_ = WriteNewFile(kind);
  if (error_code_ == SQLITE_OK && !openDB()) MAILLOG_ERR("Failed to openDB");
  return error_code_;
}

// The database is built in memory and put in place whole, so that nobody ever opens one that is
// still waiting for its tables.
int DBHandler::WriteNewFile(Regeneration kind) const {
  sqlite3* memory = nullptr;
  int result = sqlite3_open(":memory:", &memory);
  const std::unique_ptr<sqlite3, int (*)(sqlite3*)> closer(memory, sqlite3_close);
  if (result == SQLITE_OK) result = Exec(memory, creation_script_.c_str());
  if (result == SQLITE_OK && kind == Regeneration::kStandIn) {
    result = Exec(
        memory, ("PRAGMA application_id = " + std::to_string(kStandInApplicationId) + ";").c_str());
  }
  if (result != SQLITE_OK) {
    MAILLOG_ERR("exec db schema fail, err=[%d], %s", result, sqlite3_errmsg(memory));
    return result;
  }
  sqlite3_int64 size = 0;
  const std::unique_ptr<unsigned char, void (*)(void*)> image(
      sqlite3_serialize(memory, "main", &size, 0), sqlite3_free);
  if (!image && size != 0) return SQLITE_NOMEM;

  RemoveOrphanedJournals(path_);
  // Root makes databases in directories of the package user's too, which may hold its links.
  const std::unique_ptr<FileReplacer> file = ReplaceLocated(path_, 0644, kPackageUser);
  if (file) file->Write({reinterpret_cast<const char*>(image.get()), static_cast<size_t>(size)});
  if (file && (file->CommitIfAbsent() || errno == EEXIST)) return SQLITE_OK;

  result = errno == ENOSPC                                             ? SQLITE_FULL
           : file && file->failed_step() == FileReplacer::Step::kOwner ? SQLITE_PERM
                                                                       : SQLITE_CANTOPEN;
  MAILLOG_ERR("Open database fail. dbpath = [%s], err=[%d]", path_.c_str(), result);
  MAILLOG_ERR("Failed to openDB");
  return result;
}

int DBHandler::disconnect() {
  if (!isConnect()) return SQLITE_OK;
  int committed = SQLITE_OK;
  if (in_transaction_) {
    SYSLOG_DEBUG("Still in transaction, try to commit");
    committed = commitTransaction();
  }

  generation_ = std::make_shared<char>();
  while (sqlite3_stmt* statement = sqlite3_next_stmt(db_, nullptr)) sqlite3_finalize(statement);
  if (const int result = sqlite3_close(db_); result != SQLITE_OK) {
    MAILLOG_ERR("Failed to close sqlite3, dbpath = [%s] ret = [%d]", path_.c_str(), result);
    return error_code_ = result;
  }
  db_ = nullptr;
  in_transaction_ = false;
  // Closing has rolled back what could not be committed; that is no success.
  return committed;
}

// Whether the open file is no longer the one at the path.
bool DBHandler::WasReplaced() const {
  int moved = 0;
  if (isConnect()) sqlite3_file_control(db_, "main", SQLITE_FCNTL_HAS_MOVED, &moved);
  return moved != 0;
}

// Moves over to the file that is at the path now, unless a statement, a transaction or an attached
// database depends on the connection. After a failure the handler is as it was, and so tries again
// the next time.
int DBHandler::FollowReplacement() {
  constexpr int kFirstAttached = 2;  // after "main" and "temp"
  if (!isConnect() || sqlite3_next_stmt(db_, nullptr) || !sqlite3_get_autocommit(db_) ||
      sqlite3_db_name(db_, kFirstAttached) || !WasReplaced()) {
    return SQLITE_OK;
  }
  DBHandler successor(path_, creation_script_);
  if (const int result = successor.connect(); result != SQLITE_OK) return result;
  std::swap(db_, successor.db_);
  // An error of the old file must not get the new one regenerated.
  return error_code_ = SQLITE_OK;
}

// Nothing of a damaged file is thrown away: it may hold what no other copy has. Its journals go
// with it, since SQLite would play them back into the next file of its name.
int DBHandler::SetAside() {
  const time_t now = time(nullptr);
  for (int attempt = 1;; ++attempt) {
    const std::string aside = AsideName(path_, now, attempt);
    if (renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
      MAILLOG_ERR("Kept the damaged database %s as %s", path_.c_str(), aside.c_str());
      for (const char* suffix : {"-journal", "-wal"}) {
        rename((path_ + suffix).c_str(), (aside + suffix).c_str());
      }
      return SQLITE_OK;
    }
    if (errno == ENOENT) return SQLITE_OK;
    if (errno != EEXIST) break;
  }
  MAILLOG_ERR("Failed to set %s aside, %s", path_.c_str(), strerror(errno));
  return SQLITE_IOERR;
}

int DBHandler::regenDB(Regeneration kind) {
  SYSLOG_DEBUG("regen db : %s", path_.c_str());
  const bool was_connected = isConnect();
  const bool was_replaced = WasReplaced();
  disconnect();
  if (isConnect()) return error_code_;
  // Somebody else has been faster. The file at the path is a sound one, and may hold new entries.
  if (was_replaced) return connect();
  if ((error_code_ = SetAside()) != SQLITE_OK) return error_code_;
  RemoveOrphanedJournals(path_);
  if (kind == Regeneration::kStandIn && (error_code_ = WriteNewFile(kind)) != SQLITE_OK) {
    return error_code_;
  }
  return was_connected ? connect() : SQLITE_OK;
}

bool DBHandler::IsStandIn() {
  return Ask<bool>([&] {
    Statement id(*this, "PRAGMA application_id;");
    return id.Next() && id.Int(0) == kStandInApplicationId;
  });
}

int DBHandler::beginTransaction() {
  error_code_ = Exec(db_, "BEGIN TRANSACTION;");
  if (error_code_ == SQLITE_OK) {
    in_transaction_ = true;
  } else {
    MAILLOG_ERR("begin Transaction fail, err=[%d], %s", error_code_, sqlite3_errmsg(db_));
  }
  return error_code_;
}

int DBHandler::commitTransaction() {
  error_code_ = Exec(db_, "COMMIT TRANSACTION;");
  if (error_code_ != SQLITE_OK) {
    MAILLOG_ERR("commitTransaction fail, err=[%d], %s", error_code_, sqlite3_errmsg(db_));
    return error_code_;
  }
  in_transaction_ = false;
  // SQLite itself looks only before a transaction's first write.
  if (WasReplaced()) {
    error_code_ = SQLITE_READONLY;
    MAILLOG_ERR("commitTransaction fail, err=[%d], %s was replaced", error_code_, path_.c_str());
  }
  return error_code_;
}

// Keeps the error code of the step that made the rollback necessary.
bool DBHandler::Rollback() {
  in_transaction_ = false;
  return Exec(db_, "rollback") == SQLITE_OK;
}

int DBHandler::ExecCmd(const std::string& sql) {
  error_code_ = Exec(db_, sql.c_str());
  if (error_code_ != SQLITE_OK) {
    MAILLOG_ERR("sqlite3_exec fail, err=[%d], %s", error_code_, sqlite3_errmsg(db_));
  }
  return error_code_;
}

template <class Statements>
int DBHandler::RunAll(const Statements& statements, bool use_transaction,
                      bool log_failed_rollback) {
  const auto run_each = [&] {
    return std::ranges::all_of(statements, [&](const auto& sql) { return ExecCmd(sql) == 0; });
  };
  if (!use_transaction) {
    run_each();
  } else if (beginTransaction() != SQLITE_OK || !run_each() || commitTransaction() != SQLITE_OK) {
    if (!Rollback() && log_failed_rollback) MAILLOG_ERR("rollback fail");
  }
  return error_code_;
}

int DBHandler::exeCmds(const SQLCmd& statements, bool use_transaction) {
  return RunAll(statements, use_transaction, /*log_failed_rollback=*/true);
}

int DBHandler::ExecCmdList(const std::list<std::string>& statements, bool use_transaction) {
  return RunAll(statements, use_transaction, /*log_failed_rollback=*/false);
}

int DBHandler::setBusyTimeout(int milliseconds) {
  return isConnect() ? sqlite3_busy_timeout(db_, milliseconds) : -1;
}

template <class Answer, class Question>
Answer DBHandler::Ask(Question question) {
  const bool was_connected = isConnect();
  if (connect() != SQLITE_OK) {
    MAILLOG_ERR("connect fail, %s\n", sqlite3_errstr(error_code_));
    return {};
  }
  Answer answer = question();
  if (!was_connected) disconnect();
  return answer;
}

int DBHandler::Count(const std::string& sql) {
  return Ask<int>([&] {
    Statement count(*this, sql);
    if (count.Next()) return count.Int(0);
    if (count.prepared()) MAILLOG_ERR("sqlite3_step error, %s\n", count.message());
    return 0;
  });
}

int DBHandler::GetTableDataCount(const std::string& table) {
  return Count(SqlFormat("SELECT count(*) FROM \"%w\";", table.c_str()));
}

bool DBHandler::IsTableExist(const std::string& table) {
  return Count(SqlFormat("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = %Q;",
                         table.c_str())) > 0;
}

bool DBHandler::IsColumnExists(const std::string& table, const std::string& column) {
  return std::ranges::any_of(getColumnList(table), [&](const std::string& name) {
    return strcasecmp(name.c_str(), column.c_str()) == 0;
  });
}

std::set<std::string> DBHandler::getColumnList(const std::string& table) {
  return Ask<std::set<std::string>>([&] {
    std::set<std::string> names;
    Statement columns(*this, SqlFormat("PRAGMA table_info(%Q);", table.c_str()));
    while (columns.Next()) names.insert(columns.Text(1));
    if (columns.prepared() && !columns.ok()) {
      MAILLOG_ERR("sqlite3_step: [%d] %s\n", columns.code(), columns.message());
      names.clear();
    }
    return names;
  });
}
