// Mail counts, top lists and traffic sums by time slot. Another program of the package writes them;
// this only reads them. All times are in seconds since the epoch.

#pragma once

#include <zarvtarnwell/core/DBHandler.h>
#include <zarvtarnwell/report/mail_status.h>

#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace statistic_log {

// The length of a request's slots. Each value is also the number of its slots.
enum TimeScale : int { kHourly = 25, kDaily = 8, kWeekly = 9, kMonthly = 7 };

// Names and their counts, the highest first, filled up to five with ("--", 0).
using Ranking = std::list<std::pair<std::string, int>>;
// One for each MailStatus from kMailSent to kMailRejected.
using TopList = std::array<Ranking, kMailRejected + 1>;

// One slot.
struct StatisticCount {
  int64_t time = 0;  // its start
  int sentCnt = 0;
  int receiveCnt = 0;
  int bounceCnt = 0;
  int resentCnt = 0;
  int rejectCnt = 0;
  // A query fills only that of its own scale.
  TopList hourlyTop;
  TopList dailyTop;
  TopList weeklyTop;
  TopList monthlyTop;
};

// One value for each slot.
struct Statistic {
  std::vector<uint64_t> inbound;
  std::vector<uint64_t> outbound;
  std::vector<uint64_t> bounce;
};

// Queries return 0, or -1 if error() is -1 or the database cannot be read, which is logged. What a
// query appended before it failed stays. A corrupt database is replaced by an empty one.
class StatisticLog {
 public:
  enum State : int { kNotReady = -1, kReady = 0, kDatabaseError = 3 };

  // Opens the database, first creating it and its directory if they are missing.
  StatisticLog();

  // The State.
  int error() const { return state_; }

  // The start of the first slot of a request whose last slot starts at `t`. Days, weeks and months
  // start where getRoundTime puts them. A scale that has no name counts that many months. A `t`
  // further from 1970 than the end of the year 9999 counts as that far, on its side.
  static long getStartTime(long t, TimeScale scale);

  // Appends the slots of a scale, oldest first; the last is the one that holds `now`. A slot that
  // was never written has counts of 0. A scale that has no name gives -1, and so does a time past
  // the year 9999.
  int getStatistic(std::list<StatisticCount>& out, const long& now, const TimeScale& scale);
  // The same for that last slot alone.
  int getExportedDate(StatisticCount& out, const long& now, const TimeScale& scale);
  // Appends one ranking of the slot that starts at `time`.
  int getTop5List(Ranking& out, const long& time, const MailStatus& type, const TimeScale& scale);

  // Append the bytes (inbound and outbound), or the mails (all three series), of `scale` slots up
  // to `now`; of one fewer if a slot starts at `now`. These slots are counted from the epoch and
  // last an hour for kDaily, a day for kWeekly and kMonthly, and 30 days for any other scale. Both
  // fail until the writer has added its traffic table and columns to the database, and for a time
  // that getStatistic refuses.
  int getBandwidthStatistic(Statistic& out, long now, TimeScale scale);
  int getQuantityStatistic(Statistic& out, long now, TimeScale scale);

  // For a damaged database (see DBHandler), logs so and returns the result of regenerating `db`;
  // else returns `result`.
  int HandleDBError(DBHandler& db, int result);
  // Ends kDatabaseError if HandleDBError mends the database's last result. Any other outcome, and
  // any other state, becomes kNotReady. Returns the new state.
  int HandleError();

 private:
  int SumTraffic(const char* sums, const std::vector<std::vector<uint64_t>*>& series, long now,
                 TimeScale scale);
  int Fail(const zarvtarnwell::Statement& statement);

  std::unique_ptr<DBHandler> db_;
  State state_ = kNotReady;
};

}  // namespace statistic_log
