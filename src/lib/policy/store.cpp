/*
 * Supplies the policy stores with the pieces they build queries from, checks on caller text that
 * is to become SQL, and the handling of queries that fail. A failed prepare may lead to a
 * regeneration, a failed step just gives -1.
 */
#include "policy/store.h"

#include <zarvtarnwell/cluster/tarnwell_cluster.h>
#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/core/utils/text.h>
#include <zarvtarnwell/platform/os/file.h>

#include <strings.h>

#include <cerrno>
#include <cstring>

using namespace ZARV::ORVEXA_SERVER;

namespace zarvtarnwell {
namespace {

PostfixTable SuccessorOf(const std::string& path) {
  const auto [mode, owner] = PermissionsOfSuccessor(path);
  return PostfixTable(path, mode, owner);
}

}  // namespace

void Conditions::BindTo(Statement& statement) const {
  // Values go in the order in which Add received them, which is the order of their "?" in sql().
  for (const auto& value : values_) {
    std::visit([&](const auto& held) { statement.BindNext(held); }, value);
  }
}

std::string PageClause(int64_t limit, int64_t offset) {
  return " LIMIT " + std::to_string(limit) + " OFFSET " + std::to_string(offset);
}

bool IsSortDirection(const std::string& word) {
  // strcasecmp stops at a NUL, so a word with more text behind one would otherwise compare equal.
  return !HasControlCharacter(word) &&
         (strcasecmp(word.c_str(), "asc") == 0 || strcasecmp(word.c_str(), "desc") == 0);
}

bool IsSelectList(const std::string& list, const std::vector<std::string>& columns) {
  std::vector<std::string> named;
  WLIBCStrTok(list, ",", named);
  for (std::string& name : named) name = std::string(TrimSpace(name));
  // For the columns id and name, "id , name" passes, while "name,id" and "id" alone do not.
  return list == "*" || list == kCountList || named == columns;
}

int CountOrRegenerate(DBHandler& db, const std::string& sql, const Conditions& conditions) {
  Statement count(db, sql + conditions.sql());
  if (!count.prepared()) return RegenerateIfCorrupt(db, count.code()) == SQLITE_OK ? 0 : -1;
  conditions.BindTo(count);
  count.Next();
  return Succeeded(count) ? count.Int(0) : -1;
}

int FinishOrRegenerate(DBHandler& db, const Statement& rows) {
  if (rows.prepared()) return Succeeded(rows) ? 0 : -1;
  MAILLOG_ERR("prepare error: [%d]", rows.code());
  return RegenerateIfCorrupt(db, rows.code()) == SQLITE_OK ? 0 : -1;
}

bool ClusterIsNormal() { return ZARVMailNodeCluster().getClusterStatus() == kClusterNormal; }

// opened_ is computed from table_, so it has to stay declared after it in the class.
TableExport::TableExport(const std::string& path)
    : path_(path), table_(SuccessorOf(path)), opened_(table_.file().ok() && !IsSpecialFile(path)) {
  if (!opened_) MAILLOG_ERR("open file %s fail", path.c_str());
}

int TableExport::Commit() {
  if (table_.Commit()) return 0;
  MAILLOG_ERR("write file %s fail, %s", path_.c_str(), strerror(errno));
  return -1;
}

}  // namespace zarvtarnwell
