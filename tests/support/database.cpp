/*
 * Runs SQL through the sqlite3 program and damages database files on purpose by writing over
 * chosen bytes. Sql also finds the page to be hit.
 */
#include "support/database.h"

#include "support/files.h"
#include "support/process.h"

namespace sandbox {
namespace {

void Overwrite(const std::string& database, size_t offset, size_t size) {
  // Connections that are open trust their cache until this counter changes.
  constexpr size_t kChangeCounter = 24;
  // The whole file is read, changed in memory and written back, so nothing else may write to it
  // meanwhile.
  std::string content = ReadFile(database);
  ++content.at(kChangeCounter);
  WriteFile(database, content.replace(offset, size, size, 'x'));
}

}  // namespace

std::string Sql(const std::string& database, const std::string& sql) {
  return MustRun({"sqlite3", "-bail", "-cmd", ".timeout 20000", database}, sql);
}

void DamageTree(const std::string& database, const std::string& name) {
  const size_t page_size = std::stoul(Sql(database, "PRAGMA page_size;"));
  const size_t page =
      std::stoul(Sql(database, "SELECT rootpage FROM sqlite_master WHERE name = '" + name + "';"));
  // SQLite counts pages from 1: page 3 of 4096 bytes starts at 8192.
  Overwrite(database, (page - 1) * page_size, page_size);
}

void DamageSchema(const std::string& database) {
  constexpr size_t kHeaderSize = 100;
  // The header stays whole, so the damage begins in the schema's tree, which follows it on page 1.
  Overwrite(database, kHeaderSize, 500);
}

}  // namespace sandbox
