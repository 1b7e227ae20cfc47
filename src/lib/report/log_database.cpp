/*
 * Logs a failed statement under the SQLite call that failed, and regenerates a database only for
 * SQLITE_CORRUPT, handing back other codes unchanged.
 */
#include "report/log_database.h"

#include <zarvtarnwell/core/log.h>

namespace zarvtarnwell::report {

void LogFailure(const Statement& statement) {
  MAILLOG_ERR("%s: [%d] %s\n", statement.prepared() ? "sqlite3_step" : "sqlite3_prepare_v2",
              statement.code(), statement.message());
}

int RegenerateIfCorrupt(DBHandler& db, int result) {
  if (result != SQLITE_CORRUPT) return result;
  MAILLOG_ERR("db corrupt, need regen");
  return db.regenDB();
}

}  // namespace zarvtarnwell::report
