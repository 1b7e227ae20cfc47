/*
 * Ranks or counts the names in the mail and security logs, each of which may be spread over a
 * working database and a companion file. Query picks the database by status, ReadRows attaches the
 * companion as DB0, composes one statement over both and passes each row to a callback, and Query
 * disconnects. Two members tie the steps together: companion_ tells composeCmd which schemas
 * exist, so attaching comes first, and state_ tells HandleError which database is in use.
 */
#include <zarvtarnwell/report/analysisLog.h>

#include <zarvtarnwell/account/account_paths.h>
#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/core/privileges.h>
#include <zarvtarnwell/core/utils/text.h>
#include <zarvtarnwell/platform/os/file.h>

#include <algorithm>
#include <list>

#include "report/log_database.h"

using namespace zarvtarnwell;
using namespace zarvtarnwell::report;

namespace analysis_log {
namespace {

constexpr char kMailScript[] =
    "BEGIN TRANSACTION;"
    "create table mail_log_table(message_id TEXT, queue_id TEXT, date INTEGER, mail_from TEXT, "
    "mail_to TEXT, size INTEGER, status INTEGER, host TEXT, subject TEXT, ori_mail_to TEXT);"
    "CREATE INDEX IF NOT EXISTS mail_log_table_message_id_idx ON mail_log_table (message_id);"
    "CREATE INDEX IF NOT EXISTS mail_log_table_date_idx ON mail_log_table (date);"
    "CREATE INDEX IF NOT EXISTS mail_log_table_mail_from_idx ON mail_log_table (mail_from);"
    "CREATE INDEX IF NOT EXISTS mail_log_table_mail_to_idx ON mail_log_table (mail_to);"
    "CREATE INDEX IF NOT EXISTS mail_log_table_size_idx ON mail_log_table (size);"
    "CREATE INDEX IF NOT EXISTS mail_log_table_status_idx ON mail_log_table (status);"
    "CREATE INDEX IF NOT EXISTS mail_log_table_subject_idx ON mail_log_table (subject);"
    "CREATE INDEX IF NOT EXISTS mail_log_table_ori_mail_to_idx ON mail_log_table (ori_mail_to);"
    "COMMIT TRANSACTION;";

constexpr char kSecurityScript[] =
    "BEGIN TRANSACTION;"
    "create table security_log_table(date INTEGER, src TEXT, type TEXT, event TEXT, host TEXT, "
    "sender TEXT, recipient TEXT, subject TEXT);"
    "CREATE INDEX IF NOT EXISTS security_log_table_date_idx ON security_log_table (date);"
    "CREATE INDEX IF NOT EXISTS security_log_table_src_idx ON security_log_table (src);"
    "CREATE INDEX IF NOT EXISTS security_log_table_type_idx ON security_log_table (type);"
    "CREATE INDEX IF NOT EXISTS security_log_table_sender_idx ON security_log_table (sender);"
    "CREATE INDEX IF NOT EXISTS security_log_table_recipient_idx ON security_log_table (recipient);"
    "CREATE INDEX IF NOT EXISTS security_log_table_subject_idx ON security_log_table (subject);"
    "COMMIT TRANSACTION;";

// The working database, the file attached to it as DB0, and the table name that is looked up in
// both.
struct Log {
  const char* file;
  const char* companion_file;
  const char* table;
};

constexpr Log kMailLog = {"aggr_mail_log.db", "aggr_mail_log_main.db", "mail_log_table"};
constexpr Log kSecurityLog = {"aggr_security_log.db", "aggr_security_log_main.db",
                              "security_log_table"};

// By NameKind. A missing name is empty: NULL would be a ranking of its own beside the empty name,
// both shown as "-", and one that COUNT(DISTINCT) leaves out.
constexpr const char* kNameExpressions[] = {
    "IFNULL(mail_from, '')",                                            // kSender
    R"(IFNULL(SUBSTR(mail_from, instr(mail_from, "@") + 1), ''))",      // kSenderDomain
    "IFNULL(mail_to, '')",                                              // kRecipient
    R"(IFNULL(SUBSTR(mail_to, instr(mail_to, "@") + 1), ''))",          // kRecipientDomain
    "IFNULL(ori_mail_to, '')",                                          // kOriginalRecipient
    R"(IFNULL(SUBSTR(ori_mail_to, instr(ori_mail_to, "@") + 1), ''))",  // kOriginalRecipientDomain
};
constexpr char kSourceExpression[] = "IFNULL(src, '')";

const Log& LogOf(MailStatus status) { return status == kMailRejected ? kSecurityLog : kMailLog; }

const char* NameExpression(const analysisFilter& filter) {
  if (filter.status == kMailRejected) return kSourceExpression;
  if (filter.nameKind > kOriginalRecipientDomain) return kNameExpressions[kOriginalRecipient];
  return kNameExpressions[std::max<int>(filter.nameKind, kSender)];
}

// Whether `column` is LIKE one of the patterns that the SqlFormat `format` makes of the texts, of
// which there is at least one. The patterns are rows of a table, not a chain of ORs: SQLite
// refuses an expression 1,000 levels deep, and a caller's list of keywords or a server's list of
// domains may be longer.
template <class Texts>
std::string LikeAny(const char* column, const Texts& texts, const char* format) {
  std::vector<std::string> rows;
  // %q doubles single quotes, so a text cannot end its literal: "o'neil" becomes '%o''neil%' with
  // the keyword format. "%" and "_" in a text remain wildcards.
  for (const std::string& text : texts) rows.push_back("(" + SqlFormat(format, text.c_str()) + ")");
  return StringPrintf("EXISTS (SELECT 1 FROM (VALUES %s) WHERE %s LIKE column1)",
                      StringJoin(rows, ", ").c_str(), column);
}

std::string Condition(MailStatus status, const std::list<std::string>& domains) {
  if (status == kMailRejected) return "type == 'reject'";
  // Internal mail is looked up as received mail whose sender is in one of the domains, for example
  // LIKE '%@example.com'. Without domains there would be no row for LikeAny, and the status alone
  // decides.
  const bool internal = status == kMailInternal;
  const std::string condition = "status == " + std::to_string(internal ? kMailReceived : status);
  if (!internal || domains.empty()) return condition;
  return condition + " AND " + LikeAny("mail_from", domains, "'%%@%q'");
}

}  // namespace

AnalysisLog::AnalysisLog()
    : mail_log_(LogDatabasePath(kMailLog.file), kMailScript),
      security_log_(LogDatabasePath(kSecurityLog.file), kSecurityScript) {}

// The filter is a copy, so the caller's countOnly stays as it was. On failure `count` may be left
// unset.
int AnalysisLog::getAnalysisNum(int& count, analysisFilter filter) {
  filter.countOnly = true;
  return Query(filter, [&](const Statement& row) { count = row.Int(0); });
}

// Appends to `out` without clearing it, and rows taken before a failed step stay there.
int AnalysisLog::getAnalysis(std::vector<AnalysisCount>& out, const analysisFilter& filter) {
  return Query(filter, [&](const Statement& row) {
    const std::string name = row.Text(0);
    out.push_back({name.empty() ? "-" : name, row.Int(1)});
  });
}

template <class TakeRow>
int AnalysisLog::Query(const analysisFilter& filter, TakeRow take_row) {
  const bool rejections = filter.status == kMailRejected;
  // Set before anything can fail, because HandleError finds the database through it.
  state_ = rejections ? kSecurityQuery : kMailQuery;
  DBHandler& db = rejections ? security_log_ : mail_log_;
  const int result = ReadRows(db, filter, take_row);
  // Closing after each query also drops the attached companion, so the name DB0 is free for the
  // next one. A failure here may change state_ but not the result.
  if (db.disconnect() != SQLITE_OK) HandleError();
  return result;
}

template <class TakeRow>
int AnalysisLog::ReadRows(DBHandler& db, const analysisFilter& filter, TakeRow take_row) {
  if (attachLogDBs(&db, filter.status) < 0) return -1;
  const std::string sql = composeCmd(filter);
  if (sql.empty()) return -1;

  // Only the prepare runs inside AsRoot; the steps below are outside it.
  Statement rows = AsRoot([&] { return Statement(db, sql); });
  while (rows.Next()) take_row(rows);
  if (rows.ok()) return 0;
  LogFailure(rows);
  // A failed step may be the companion's fault, for which the working database must not go.
  if (!rows.prepared()) HandleDBError(db, rows.code());
  return -1;
}

int AnalysisLog::attachLogDBs(DBHandler* db, MailStatus status) {
  // Reset first, so that a failure below cannot leave the answer of an earlier query for
  // composeCmd.
  companion_ = kNotAttached;
  const std::string path = LogDatabasePath(LogOf(status).companion_file);
  SQLCmd attach;
  // Checked first because ATTACH would create a missing file, and the query would then fail on a
  // database without the table. %w doubles double quotes within the quoted name.
  if (WLIBCFileExist(path)) attach = {SqlFormat("ATTACH DATABASE \"%w\" AS DB0;", path.c_str())};

  // The attach runs without a transaction, since older SQLite versions refuse ATTACH inside one.
  if (db->connect() != SQLITE_OK) {
    HandleError();
  } else if (AsRoot([&] { return db->exeCmds(attach, /*use_transaction=*/false); }) != SQLITE_OK) {
    MAILLOG_ERR("Encounter error when attach databases");
  } else {
    companion_ = attach.empty() ? kNoCompanion : kAttached;
  }
  return companion_;
}

std::string AnalysisLog::composeCmd(const analysisFilter& filter) const {
  std::list<std::string> domains;
  // An empty string means failure, which ReadRows turns into -1.
  if (companion_ == kNotAttached || loadAllUtf8DomainList(domains) < 0) return "";

  // Each database groups its own rows, which leaves the outer statement little to add up.
  const std::string condition = Condition(filter.status, domains);
  std::string selects;
  // UNION ALL keeps equal rows. With a plain UNION, a name counted 5 times in each database would
  // appear once and add up to 5 instead of 10.
  if (companion_ == kAttached) selects = genCommonQuery(filter, "DB0", condition) + " UNION ALL ";
  selects += genCommonQuery(filter, "main", condition);

  // DISTINCT is needed across the databases: names a and b in one and b and c in the other make 3,
  // not 4. Limit and offset play no part here.
  if (filter.countOnly) return "SELECT COUNT(DISTINCT name) from (" + selects + ");";
  return "SELECT name, SUM(cnt) as totalCnt from (" + selects +
         StringPrintf(") GROUP BY name ORDER BY totalCnt DESC LIMIT %d OFFSET %d;", filter.limit,
                      filter.offset);
}

std::string AnalysisLog::genCommonQuery(const analysisFilter& filter, const char* schema,
                                        const std::string& condition) {
  std::string sql = StringPrintf("SELECT %s as name%s FROM %s.%s WHERE %s", NameExpression(filter),
                                 filter.countOnly ? "" : ", COUNT(*) AS cnt", schema,
                                 LogOf(filter.status).table, condition.c_str());
  // Both bounds are inclusive, and 0 leaves that side open.
  if (filter.startTime != 0) sql += " AND " + std::to_string(filter.startTime) + " <= date";
  if (filter.endTime != 0) sql += " AND date <= " + std::to_string(filter.endTime);
  sql += " GROUP BY name";
  if (!filter.keywords.empty()) {
    sql += " HAVING " + LikeAny("name", filter.keywords, "'%%%q%%'");
  }
  return sql;
}

// Ends in kReady only if the error code is SQLITE_OK or the corrupt database was regenerated;
// other codes give kUnusable. That does not last, as the next Query sets state_ again.
int AnalysisLog::HandleError() {
  if (state_ != kMailQuery && state_ != kSecurityQuery) return state_ = kUnusable;
  DBHandler& db = state_ == kMailQuery ? mail_log_ : security_log_;
  return state_ = HandleDBError(db, db.getErrCode()) == SQLITE_OK ? kReady : kUnusable;
}

int AnalysisLog::HandleDBError(DBHandler& db, int result) {
  return RegenerateIfCorrupt(db, result);
}

}  // namespace analysis_log
