/*
 * Reads mail counts and traffic sums from an SQLite database and hands them out as series of time
 * slots. The number behind a TimeScale also sets how many slots its series has. The constructor
 * has to open the database first: while state_ is kNotReady, the queries return -1. For mail
 * counts, getStatistic steps from slot to slot and getExportedDate fills each one, with rankings
 * from getTop5List; the two traffic queries share SumTraffic. Statements that fail while running
 * go through Fail, which logs them and passes the code to HandleDBError.
 */
#include <zarvtarnwell/report/statisticLog.h>

#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/core/utils/time.h>
#include <zarvtarnwell/platform/package/owner.h>
#include <zarvtarnwell/platform/package/paths.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "report/log_database.h"

using namespace zarvtarnwell;
using namespace zarvtarnwell::report;

namespace statistic_log {
namespace {

constexpr mode_t kDirectoryMode = 0755;
constexpr size_t kRankingLength = 5;

struct Scale {
  TimeScale scale;
  CountInterval interval;
  std::string_view unit;  // in the names of its table and index
  TopList StatisticCount::*top;

  std::string table() const { return "log_statistic_" + std::string(unit); }
};

// `unit` names the table both in CreationScript and in the SELECT of getExportedDate, so the two
// stay in step.
constexpr Scale kScales[] = {
    {kHourly, kIntervalHour, "hour", &StatisticCount::hourlyTop},
    {kDaily, kIntervalDay, "day", &StatisticCount::dailyTop},
    {kWeekly, kIntervalWeek, "week", &StatisticCount::weeklyTop},
    {kMonthly, kIntervalMonth, "month", &StatisticCount::monthlyTop},
};

const Scale* FindScale(TimeScale scale) {
  // A scale that is not listed gives a null pointer, which callers must test before they use it.
  const Scale* found = std::ranges::find(kScales, scale, &Scale::scale);
  return found == std::end(kScales) ? nullptr : found;
}

// The traffic table and columns are the writer's to add.
std::string CreationScript() {
  // COMMIT comes last, so a script that breaks off earlier leaves none of the tables behind.
  std::string script = "BEGIN TRANSACTION;";
  for (const Scale& scale : kScales) {
    script += "create table " + scale.table() +
              "(time INTEGER PRIMARY KEY, sentCnt INTEGER, receiveCnt INTEGER, bounceCnt INTEGER, "
              "resentCnt INTEGER, rejectCnt INTEGER);";
  }
  // The first key allows a rank once per slot, status and scale; getTop5List selects by those
  // three and sorts by rank.
  script +=
      "create table log_statistic_top5(time INTEGER, scale INTEGER, type INTEGER, rank INTEGER, "
      "name TEXT, num INTEGER, PRIMARY KEY (time, type, scale, rank));"
      "create table log_statistic_daily_usage(time INTEGER, type INTEGER, name TEXT, num INTEGER, "
      "PRIMARY KEY (time, type, name));";
  for (const Scale& scale : kScales) {
    script += "CREATE INDEX " + std::string(scale.unit) + "_index ON " + scale.table() + " (time);";
  }
  for (const std::string column : {"time", "scale", "type", "rank"}) {
    script += "CREATE INDEX top5_" + column + "_index ON log_statistic_top5 (" + column + ");";
  }
  return script + "COMMIT TRANSACTION;";
}

// The start of the slot `count` hours, days or weeks after the one that starts at `start`.
long SlotAfter(long start, long count, CountInterval interval) {
  // `count` may be negative, as in getStartTime. For a day of 25 hours and an interval of 86400,
  // start + 86400 is still 23:00 of the same day and would round back to `start`; the extra 43200
  // reaches 11:00 of the next day, which rounds to its midnight.
  if (interval == kIntervalHour) return start + count * interval;
  // Daylight saving moves midnight by an hour or two, so aim at the middle of the slot.
  return getRoundTime(start + count * interval + interval / 2, interval);
}

// Without a date there is no next day, and stepping from slot to slot would never end. Within
// these bounds, slots of any scale that has a name can be counted back without overflow.
constexpr long kEndOfYear9999 = 253'402'300'799;

// Both bounds are allowed. Callers turn a refusal into -1 before they compute a slot.
bool HasDate(long time) {
  if (-kEndOfYear9999 <= time && time <= kEndOfYear9999) return true;
  MAILLOG_ERR("time out of range: %ld", time);
  return false;
}

long MonthBefore(time_t t, long count) {
  tm date = {};
  // localtime_r, unlike localtime, need not read the time zone settings itself.
  tzset();
  localtime_r(&t, &date);
  date.tm_year -= count / 12;
  // The month may become negative, and mktime carries it into the year: 17 months before March
  // 2024 is year 2023 with month 2 - 5 = -3, which is October 2022.
  date.tm_mon -= count % 12;
  // Every month has a 15th. Keeping a 31st would turn 31 February into a day in March.
  date.tm_mday = 15;
  return getRoundTime(mktime(&date), kIntervalMonth);
}

// A ranking that already has the full length stays as it is, so filling up twice does no harm.
void FillUp(Ranking& ranking) {
  while (ranking.size() < kRankingLength) ranking.emplace_back("--", 0);
}

struct TrafficSource {
  const char* table;
  long slot_length;
};

// Any scale but the three tested here, kHourly among them, gets monthly slots from the daily
// table.
TrafficSource TrafficSourceOf(TimeScale scale) {
  if (scale == kDaily) return {"log_statistic_second", kIntervalHour};
  if (scale == kWeekly || scale == kMonthly) return {"log_statistic_hour", kIntervalDay};
  return {"log_statistic_day", kIntervalMonth};
}

}  // namespace

StatisticLog::StatisticLog() {
  // A directory that already exists is the normal case after the first run.
  if (mkdir(kLogDatabaseDir, kDirectoryMode) != 0 && errno != EEXIST) {
    MAILLOG_ERR("failed to create log db directory, error: %s", strerror(errno));
  }
  // This return leaves db_ empty and does not set state_ to kReady.
  if (mailFileOwnerModeSet(kLogDatabaseDir, kPackageUser, kDirectoryMode) < 0) return;
  db_ = std::make_unique<DBHandler>(LogDatabasePath("log_statistic.db"), CreationScript());
  if (db_->connect() == SQLITE_OK) state_ = kReady;
}

long StatisticLog::getStartTime(long t, TimeScale scale) {
  // The result has no value for an error, so a time out of range is moved to the nearest bound
  // instead of refused.
  t = std::clamp(t, -kEndOfYear9999, kEndOfYear9999);
  // The slot of `t` itself is the last of the series: a scale of 7 starts 6 slots earlier.
  const long earlier_slots = scale - 1L;
  const Scale* known = FindScale(scale);
  if (!known || scale == kMonthly) return MonthBefore(t, earlier_slots);
  return SlotAfter(t, -earlier_slots, known->interval);
}

int StatisticLog::getStatistic(std::list<StatisticCount>& out, const long& now,
                               const TimeScale& scale) {
  const Scale* known = FindScale(scale);
  if (!known || !HasDate(now)) return -1;
  const CountInterval interval = known->interval;
  // `now` is rounded first because SlotAfter counts from the start of a slot. The slot that
  // contains `now` is included. If a slot fails, those before it stay in `out`.
  for (long start = getStartTime(getRoundTime(now, interval), scale); start <= now;) {
    StatisticCount slot;
    if (getExportedDate(slot, start, scale) < 0) return -1;
    out.push_back(std::move(slot));
    // Months differ in length, so no fixed interval leads to the next one.
    start = scale == kMonthly ? getNextMonthStartTime(start) : SlotAfter(start, 1, interval);
  }
  return 0;
}

int StatisticLog::getExportedDate(StatisticCount& out, const long& now, const TimeScale& scale) {
  const Scale* known = FindScale(scale);
  if (!known || state_ == kNotReady || !HasDate(now)) return -1;
  const long start = getRoundTime(now, known->interval);
  Statement row(*db_,
                "SELECT sentCnt, receiveCnt, bounceCnt, resentCnt, rejectCnt FROM " +
                    known->table() + " WHERE time = ?",
                start);
  // A missing row is no error: the slot gets zero counts and placeholder rankings. Next() is also
  // false on failure, so ok() has to tell the two apart.
  const bool written = row.Next();
  if (!row.ok()) return Fail(row);

  out.time = start;
  int column = 0;
  // The order must be that of the columns in the SELECT.
  for (int* count :
       {&out.sentCnt, &out.receiveCnt, &out.bounceCnt, &out.resentCnt, &out.rejectCnt}) {
    *count = written ? row.Int(column++) : 0;
  }
  for (const MailStatus status :
       {kMailSent, kMailReceived, kMailBounced, kMailResent, kMailRejected}) {
    Ranking& ranking = (out.*known->top)[status];
    if (written && getTop5List(ranking, start, status, scale) < 0) return -1;
    FillUp(ranking);
  }
  return 0;
}

int StatisticLog::getTop5List(Ranking& out, const long& time, const MailStatus& type,
                              const TimeScale& scale) {
  if (state_ == kNotReady) return -1;
  Statement rows(*db_,
                 "SELECT name, num FROM log_statistic_top5 "
                 "WHERE time = ? AND type = ? AND scale = ? ORDER BY rank ASC",
                 time, type, scale);
  // A statement that cannot be prepared is only logged; one that fails while stepping goes on to
  // HandleDBError through Fail.
  if (!rows.prepared()) {
    LogFailure(rows);
    return -1;
  }
  while (rows.Next()) out.emplace_back(rows.Text(0), rows.Int(1));
  if (!rows.ok()) return Fail(rows);
  FillUp(out);
  return 0;
}

int StatisticLog::getBandwidthStatistic(Statistic& out, long now, TimeScale scale) {
  // The sums and the series are matched by position, so both lists must change together.
  return SumTraffic("SUM(inbound_bandwidth), SUM(outbound_bandwidth)",
                    {&out.inbound, &out.outbound}, now, scale);
}

int StatisticLog::getQuantityStatistic(Statistic& out, long now, TimeScale scale) {
  return SumTraffic("SUM(inbound_quantity), SUM(outbound_quantity), SUM(bounce_quantity)",
                    {&out.inbound, &out.outbound, &out.bounce}, now, scale);
}

// Appends each of the `sums` to the series in the same position.
int StatisticLog::SumTraffic(const char* sums, const std::vector<std::vector<uint64_t>*>& series,
                             long now, TimeScale scale) {
  if (state_ == kNotReady || !HasDate(now)) return -1;
  const auto [table, length] = TrafficSourceOf(scale);
  Statement row(*db_, SqlFormat("SELECT %s FROM %s WHERE time >= ? AND time < ?", sums, table));
  if (!row.ok()) return Fail(row);
  // Plain arithmetic, not the calendar; and before 1970 the remainder is negative.
  const long last = now - ((now % length) + length) % length;
  for (long start = last - (scale - 1L) * length; start < now; start += length) {
    // A SUM without GROUP BY gives one row even if no record matches, so a missing row means
    // failure. The range excludes its end, so a record on a boundary counts in one slot only.
    if (!row.Bind(start, start + length).Next()) return Fail(row);
    for (size_t i = 0; i < series.size(); ++i) series[i]->push_back(row.Int64(i));
  }
  return 0;
}

int StatisticLog::Fail(const Statement& statement) {
  // The result is -1 even if the database could be regenerated; the caller has to ask again.
  LogFailure(statement);
  HandleDBError(*db_, statement.code());
  return -1;
}

int StatisticLog::HandleDBError(DBHandler& db, int result) {
  return RegenerateIfCorrupt(db, result);
}

int StatisticLog::HandleError() {
  // The test of state_ comes first, so db_ is used only after a database error. From any other
  // state the result is kNotReady.
  const bool mended = state_ == kDatabaseError && HandleDBError(*db_, db_->getErrCode()) == 0;
  return state_ = mended ? kReady : kNotReady;
}

}  // namespace statistic_log
