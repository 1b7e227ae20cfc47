#include <zarvtarnwell/policy/MCPDBHandler.h>

#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/core/utils/text.h>
#include <zarvtarnwell/platform/package/eai.h>

#include <algorithm>

#include "policy/store.h"

using namespace zarvtarnwell;

namespace {

constexpr char kDatabase[] = "/var/packages/Orvexa-Server/etc/mcp_quarantine.db";
constexpr char kCreationScript[] =
    "BEGIN TRANSACTION;"
    "CREATE TABLE mcp_quarantine_table(message_id TEXT, sender TEXT, receivers TEXT, dateNum TEXT, "
    "receivedTime INTEGER, subject TEXT, report TEXT, path TEXT, score INTEGER, actions TEXT, "
    "mailSize INTEGER);"
    "COMMIT TRANSACTION;";

constexpr char kInsertFailed[] = "fail to insert mcp record to mcp_quarantine_table";
constexpr char kDeleteFailed[] = "fail to delete mcp record from mcp_quarantine_table";

// A text that cannot be converted stays as it is.
std::string Utf8Form(std::string text) {
  ZARV::ORVEXA_SERVER::ConvertToUTF8(text, text);
  return text;
}

// One by one, so that a bad address does not keep the others from being converted.
std::string Utf8Receivers(const std::string& receivers) {
  std::list<std::string> addresses = StringSplit(receivers.c_str(), " ");
  for (std::string& address : addresses) address = Utf8Form(address);
  return StringJoin(addresses, " ");
}

// SQLite's integers are signed. As a negative number, the largest bound would match nothing.
int64_t Saturated(uint64_t size) { return std::min<uint64_t>(size, INT64_MAX); }

Conditions FieldConditions(const MCPDBFilter& filter) {
  Conditions conditions;
  const auto contains = [&](const std::string& column, const std::string& text) {
    if (!text.empty()) conditions.Add(column + " LIKE ?", Containing(text));
  };
  const auto within = [&](const std::string& column, int64_t from, int64_t to, int64_t no_bound) {
    if (from != no_bound) conditions.Add(column + " >= ?", from);
    if (to != no_bound) conditions.Add(column + " <= ?", to);
  };
  contains("subject", filter.subject);
  contains("actions", filter.actions);
  contains("sender", Utf8Form(filter.sender));
  contains("receivers", Utf8Form(filter.receivers));
  contains("report", filter.report);
  within("receivedTime", filter.receivedTimeFrom, filter.receivedTimeTo, -1);
  within("score", filter.scoreFrom, filter.scoreTo, 0);
  within("mailSize", Saturated(filter.mailSizeFrom), Saturated(filter.mailSizeTo), 0);
  return conditions;
}

Conditions ConditionsOf(const MCPDBFilter& filter) {
  if (!filter.keywordMode) return FieldConditions(filter);
  Conditions conditions;
  if (!filter.keyword.empty()) {
    conditions.Add("sender LIKE ?1 OR receivers LIKE ?1 OR subject LIKE ?2 OR report LIKE ?2",
                   Containing(Utf8Form(filter.keyword)), Containing(filter.keyword));
  }
  return conditions;
}

// The words of a filter that go into the statement itself come from a fixed vocabulary.
bool HasKnownWords(const MCPDBFilter& filter) {
  static const std::vector<std::string> kColumns = {
      "message_id", "sender", "receivers", "dateNum", "receivedTime", "subject",
      "report",     "path",   "score",     "actions", "mailSize"};

  if (filter.columns == kCountList) return true;
  return IsSelectList(filter.columns, kColumns) &&
         std::ranges::count(kColumns, filter.orderColumn) > 0 &&
         IsSortDirection(filter.orderDirection);
}

}  // namespace

MCPDBHandler::MCPDBHandler() : db_(std::make_unique<DBHandler>(kDatabase, kCreationScript)) {
  if (db_->connect() != SQLITE_OK) {
    MAILLOG_ERR("mcp db error");
    return;
  }
  error_ = 0;
}

MCPDBHandler::~MCPDBHandler() = default;

int MCPDBHandler::HandleDBError(DBHandler& db, int result) {
  return RegenerateIfCorrupt(db, result);
}

int MCPDBHandler::HandleError() {
  switch (error_) {
    case kDatabaseError:
      return error_ = HandleDBError(*db_, db_->getErrCode()) == SQLITE_OK ? 0 : -1;
    case kInsertError:
      MAILLOG_ERR("%s", kInsertFailed);
      return error_;
    case kDeleteError:
      MAILLOG_ERR("%s", kDeleteFailed);
      return error_;
    case kRetrieveError:
      MAILLOG_ERR("fail to retrieve mcp record from mcp_quarantine_table");
      return error_;
    default:
      return error_ = -1;
  }
}

int MCPDBHandler::Insert(const std::vector<MCPRecord>& records) {
  Batch batch(*db_);
  for (const MCPRecord& record : records) {
    batch.Run(
        "INSERT INTO mcp_quarantine_table (message_id, sender, receivers, dateNum, receivedTime, "
        "subject, report, path, score, actions, mailSize) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        record.message_id, Utf8Form(record.sender), Utf8Receivers(record.receivers), record.dateNum,
        record.receivedTime, record.subject, record.report, record.path, record.score,
        record.actions, Saturated(record.mailSize));
  }
  return batch.CommitOrLog(kInsertFailed);
}

int MCPDBHandler::Insert(const MCPRecord& record) { return Insert(std::vector{record}); }

int MCPDBHandler::Delete(const std::vector<MCPRecord>& records) {
  Batch batch(*db_);
  for (const MCPRecord& record : records) {
    batch.Run("DELETE FROM mcp_quarantine_table WHERE message_id = ? AND path = ?",
              record.message_id, record.path);
  }
  return batch.CommitOrLog(kDeleteFailed);
}

int MCPDBHandler::Delete(const MCPRecord& record) { return Delete(std::vector{record}); }

int MCPDBHandler::GetRecordNum(const MCPDBFilter& filter) {
  return CountOrRegenerate(*db_, "SELECT count(*) FROM mcp_quarantine_table", ConditionsOf(filter));
}

int MCPDBHandler::Retrieve(const MCPDBFilter& filter, std::vector<MCPRecord>& records) {
  if (!HasKnownWords(filter)) {
    MAILLOG_ERR("invalid column list or order: %s; %s %s", filter.columns.c_str(),
                filter.orderColumn.c_str(), filter.orderDirection.c_str());
    return -1;
  }
  const Conditions conditions = ConditionsOf(filter);
  std::string sql = "SELECT " + filter.columns + " FROM mcp_quarantine_table" + conditions.sql();
  if (filter.columns != kCountList) {
    sql += " ORDER BY " + filter.orderColumn + ' ' + filter.orderDirection +
           PageClause(filter.limit, filter.offset);
  }
  Statement row(*db_, sql);
  conditions.BindTo(row);
  while (row.Next()) {
    records.push_back({row.Text(0), row.Text(1), row.Text(2), row.Text(3), row.Int64(4),
                       row.Text(5), row.Text(6), row.Text(7), row.Int(8), row.Text(9),
                       static_cast<uint64_t>(row.Int64(10))});
  }
  return FinishOrRegenerate(*db_, row);
}
