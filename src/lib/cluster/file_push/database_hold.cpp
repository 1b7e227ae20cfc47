#include "cluster/file_push/database_hold.h"

#include <zarvtarnwell/core/log.h>

#include <unistd.h>

#include <cstring>

namespace zarvtarnwell::file_push {
namespace {

// Short, since the push's lock is held meanwhile. The dispatcher tries again.
constexpr int kBusyTimeoutMs = 3000;

bool IsDatabase(const Place& place) {
  constexpr char kMagic[] = "SQLite format 3";
  char start[sizeof kMagic];
  const UniqueFd file = place.OpenFile();
  return file && read(file.get(), start, sizeof start) == sizeof start &&
         memcmp(start, kMagic, sizeof start) == 0;
}

}  // namespace

DatabaseHold::DatabaseHold(const Place& place, Purpose purpose) {
  if (!place.is_trusted || !IsDatabase(place)) return;

  sqlite3* db = nullptr;
  int result = sqlite3_open_v2(place.path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  db_.reset(db);
  if (result == SQLITE_OK) {
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    // A writer that has not touched the file yet does a reader no harm, but it has a journal.
    const char* begin = purpose == kRead ? "BEGIN; PRAGMA schema_version" : "BEGIN IMMEDIATE";
    result = sqlite3_exec(db, begin, nullptr, nullptr, nullptr);
  }
  // Waiting does not mend a damaged database; a push may.
  ready_ = result == SQLITE_OK || result == SQLITE_CORRUPT || result == SQLITE_NOTADB;
  if (!ready_) MAILLOG_ERR("Failed to lock %s, %s", place.path.c_str(), sqlite3_errstr(result));
}

}  // namespace zarvtarnwell::file_push
