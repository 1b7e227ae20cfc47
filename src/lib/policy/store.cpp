#include "policy/store.h"

#include <zarvtarnwell/cluster/tarnwell_cluster.h>
#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/core/utils/text.h>

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

using namespace ZARV::ORVEXA_SERVER;

namespace zarvtarnwell {
namespace {

// Renaming a table over a device or a pipe would destroy it.
bool IsSpecialFile(const std::string& path) {
  struct stat file;
  return stat(path.c_str(), &file) == 0 && !S_ISREG(file.st_mode);
}

PostfixTable SuccessorOf(const std::string& path) {
  struct stat old;
  if (lstat(path.c_str(), &old) != 0 || !S_ISREG(old.st_mode)) return PostfixTable(path);
  // Only root can give a file away.
  return PostfixTable(path, old.st_mode & 0666,
                      geteuid() == 0 ? FileOwner(old.st_uid, old.st_gid) : FileOwner());
}

}  // namespace

void Conditions::BindTo(Statement& statement) const {
  for (const auto& value : values_) {
    std::visit([&](const auto& held) { statement.BindNext(held); }, value);
  }
}

std::string PageClause(int64_t limit, int64_t offset) {
  return " LIMIT " + std::to_string(limit) + " OFFSET " + std::to_string(offset);
}

bool IsSortDirection(const std::string& word) {
  return !HasControlCharacter(word) &&
         (strcasecmp(word.c_str(), "asc") == 0 || strcasecmp(word.c_str(), "desc") == 0);
}

bool IsSelectList(const std::string& list, const std::vector<std::string>& columns) {
  std::vector<std::string> named;
  WLIBCStrTok(list, ",", named);
  for (std::string& name : named) name = std::string(TrimSpace(name));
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

bool PushDatabase(const char* key, const std::string& path) {
  if (ZARVMailNodeCluster().setFile(key, path, nullptr)) return true;
  MAILLOG_ERR("Fail to set file %s", path.c_str());
  return false;
}

bool ClusterIsNormal() { return ZARVMailNodeCluster().getClusterStatus() == kClusterNormal; }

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
