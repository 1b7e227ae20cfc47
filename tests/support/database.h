// SQLite databases, read, filled and damaged from outside the library.

#pragma once

#include <string>

namespace sandbox {

// What the sqlite3 shell prints for `sql`: a line for each row, "|" between columns.
std::string Sql(const std::string& database, const std::string& sql);

// Overwrites the first page of a table or an index. Statements that get there fail as they run.
void DamageTree(const std::string& database, const std::string& name);

// Overwrites the list of tables, which is read when a statement is prepared.
void DamageSchema(const std::string& database);

}  // namespace sandbox
