// The log databases, filled and damaged from outside as their writers would.

#pragma once

#include <string>

#include "support/sandbox.h"

inline const std::string kLogDir = "/var/spool/@Orvexa-Server/aggr_log/";

inline std::string Sql(const std::string& database, const std::string& sql) {
  return sandbox::MustRun({"sqlite3", "-bail", database}, sql);
}

// Overwrites the first page of a table or an index.
inline void DamageTree(const std::string& database, const std::string& name) {
  const size_t page_size = std::stoul(Sql(database, "PRAGMA page_size;"));
  const size_t page =
      std::stoul(Sql(database, "SELECT rootpage FROM sqlite_master WHERE name = '" + name + "';"));
  std::string content = sandbox::ReadFile(database);
  sandbox::WriteFile(database, content.replace((page - 1) * page_size, page_size, page_size, 'x'));
}

// Overwrites the list of tables, which is read when a statement is prepared.
inline void DamageSchema(const std::string& database) {
  constexpr size_t kHeaderSize = 100;
  sandbox::WriteFile(database, sandbox::ReadFile(database).replace(kHeaderSize, 500, 500, 'x'));
}
