// Rankings of senders, recipients, domains and rejected sources over the aggregated logs.
//
// The log aggregation writes the rows; this only reads them. Each log is a working database, which
// is created empty if it is missing, and may have a companion whose rows count as well.

#pragma once

#include <zarvtarnwell/core/DBHandler.h>
#include <zarvtarnwell/report/mail_status.h>

#include <cstdint>
#include <string>
#include <vector>

namespace analysis_log {

// Which text of a mail is its name. A lower value counts as kSender, a higher as
// kOriginalRecipient.
enum NameKind : int {
  kSender = 0,
  kSenderDomain = 1,
  kRecipient = 2,
  kRecipientDomain = 3,
  kOriginalRecipient = 4,
  kOriginalRecipientDomain = 5,
};

struct analysisFilter {
  bool countOnly = false;  // count the distinct names instead of listing them
  int offset = 0;          // the page of the list
  int limit = -1;          // negative for all
  // kMailRejected selects the security log, where the name is always the rejected source.
  MailStatus status = kMailSent;
  // If there are any (however many), a name must contain one of them, in the sense of SQL's LIKE.
  std::vector<std::string> keywords = {};
  int nameKind = kSender;
  // In seconds since the epoch, both included; 0 for no bound.
  int64_t startTime = 0;
  int64_t endTime = 0;
};

struct AnalysisCount {
  std::string name;  // "-" for none: a missing and an empty name are one
  int count = 0;
};

// Holds no connection between queries.
class AnalysisLog {
 public:
  enum State : int { kUnusable = -1, kReady = 0, kMailQuery = 1, kSecurityQuery = 2 };

  AnalysisLog();

  // The State: which log was asked last, or how the last database error ended.
  int error() const { return state_; }

  // Both return 0, or -1 if the log or the server's domains cannot be read. A working database
  // that is too corrupt for the query to be prepared is replaced by an empty one.

  // Sets `count` to the number of distinct names that match, whatever `filter.countOnly` says.
  int getAnalysisNum(int& count, analysisFilter filter);
  // Appends a page of the names that match, the most frequent first. `filter.countOnly` must be
  // false. After a failure the entries that were read before it stay.
  int getAnalysis(std::vector<AnalysisCount>& out, const analysisFilter& filter);

  // The steps of a query.

  // Connects `db` and attaches the companion of the log that `status` selects. Returns 1, 0 if
  // there is no companion, or -1.
  int attachLogDBs(DBHandler* db, MailStatus status);
  // The statement for a filter. Empty unless attachLogDBs has succeeded and the domains can be
  // read.
  std::string composeCmd(const analysisFilter& filter) const;
  // Applies HandleDBError to the last result of the log that was asked last. Returns the new state:
  // kReady if that gives 0, else kUnusable.
  int HandleError();
  // For a damaged database (see DBHandler), logs so and returns the result of regenerating `db`;
  // else returns `result`.
  int HandleDBError(DBHandler& db, int result);

 private:
  enum Companion : int { kNotAttached = -1, kNoCompanion = 0, kAttached = 1 };

  static std::string genCommonQuery(const analysisFilter& filter, const char* schema,
                                    const std::string& condition);
  template <class TakeRow>
  int Query(const analysisFilter& filter, TakeRow take_row);
  template <class TakeRow>
  int ReadRows(DBHandler& db, const analysisFilter& filter, TakeRow take_row);

  DBHandler mail_log_;
  DBHandler security_log_;
  Companion companion_ = kNotAttached;
  State state_ = kReady;
};

}  // namespace analysis_log
