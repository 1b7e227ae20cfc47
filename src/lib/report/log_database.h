// What the readers of the log databases share.

#pragma once

#include <zarvtarnwell/core/DBHandler.h>

#include <string>

#include "core/statement.h"

namespace zarvtarnwell::report {

// Without a final slash, with which a link in its place would be followed.
inline constexpr char kLogDatabaseDir[] = "/var/spool/@Orvexa-Server/aggr_log";

inline std::string LogDatabasePath(const std::string& name) {
  return kLogDatabaseDir + ("/" + name);
}

// Logs why a statement could not be prepared or stepped.
void LogFailure(const Statement& statement);

// For SQLITE_CORRUPT, logs so and returns the result of regenerating `db`; else returns `result`.
int RegenerateIfCorrupt(DBHandler& db, int result);

}  // namespace zarvtarnwell::report
