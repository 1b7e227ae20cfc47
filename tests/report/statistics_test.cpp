/*
 * Puts rows at known times into the statistics database and checks that StatisticLog sorts them
 * into the right slots. Constructing a StatisticLog creates the database, so that comes before
 * rows are inserted. Mail counts and rankings use slots that follow the local calendar, and their
 * expected starts come from date(1); traffic uses slots of fixed length, worked out by plain
 * arithmetic. The last tests cover a damaged table and a directory that cannot be used.
 */
#include <zarvtarnwell/report/statisticLog.h>

#include <gmock/gmock.h>

#include <climits>
#include <cstdlib>

#include "report/database.h"

namespace {

using namespace sandbox;
using namespace statistic_log;
using testing::Each;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Pair;

const std::string kDatabase = kLogDir + "log_statistic.db";
// What a ranking without entries looks like after padding to five places.
const Ranking kBlank(5, {"--", 0});

// The times that date(1) makes of its input, one a line.
std::vector<long> Times(const std::string& dates) {
  // date runs as a child process and inherits TZ, so it reckons in the zone the test has set.
  std::istringstream output(MustRun({"date", "-f", "-", "+%s"}, dates));
  return {std::istream_iterator<long>(output), {}};
}

// Ties a scale to the suffix of its table and to the member its rankings land in. The scale's
// number is also its count of slots and its key in the table of rankings.
struct ScaleCase {
  TimeScale scale;
  std::string unit;
  TopList StatisticCount::*top;
};

const ScaleCase kScales[] = {{kHourly, "hour", &StatisticCount::hourlyTop},
                             {kDaily, "day", &StatisticCount::dailyTop},
                             {kWeekly, "week", &StatisticCount::weeklyTop},
                             {kMonthly, "month", &StatisticCount::monthlyTop}};

// The starts of the slots up to the one that holds noon of `day`.
std::vector<long> SlotsByTheCalendar(const std::string& day, const ScaleCase& c) {
  // Hours are counted back from a time with an explicit offset, so a clock change does not shift
  // them. %w is 0 on Sunday, so weeks start there: 2024-04-03 is a Wednesday, and 3 days back is
  // 2024-03-31. Months go back from the 1st, because a month before 31 March would be 31 February,
  // which date turns into a day in March.
  const std::string last = c.scale == kHourly ? MustRun({"date", "-d", day + " 12:00", "+%F %T %z"})
                           : c.scale == kWeekly
                               ? day + " " + MustRun({"date", "-d", day, "+%w"}) + " days ago"
                           : c.scale == kMonthly ? day.substr(0, 8) + "01"
                                                 : day;
  std::string dates;
  // Oldest first, so the last line, 0 units ago, is the current slot.
  for (int back = c.scale - 1; back >= 0; --back) {
    dates += last + " " + std::to_string(back) + " " + c.unit + " ago\n";
  }
  return Times(dates);
}

TEST(Statistics, EveryScaleFindsItsRowsAcrossClockChangesAndNewYear) {
  // Berlin changes its clocks on 2024-03-31 and 2024-10-27; the days shortly after have those
  // changes in their past slots.
  setenv("TZ", "Europe/Berlin", 1);
  StatisticLog log;
  ASSERT_EQ(log.error(), 0);
  for (const std::string day : {"2024-03-31", "2024-04-03", "2024-10-27", "2024-11-01",
                                "2025-01-02", "2040-02-29" /* past 32 bits */}) {
    for (const ScaleCase& c : kScales) {
      SCOPED_TRACE(day + " by the " + c.unit);
      const std::vector<long> starts = SlotsByTheCalendar(day, c);
      ASSERT_EQ(starts.size(), size_t(c.scale));
      std::string sql;
      for (size_t i = 0; i < starts.size(); ++i) {
        const std::string row = " VALUES(" + std::to_string(starts[i]) + ",";
        // The slots of neighbouring days overlap, so rows from an earlier round are replaced.
        // Numbering sentCnt from 1 makes a slot that is off by one visible. The ranking row holds
        // time, scale, status, rank, name and count.
        sql += "REPLACE INTO log_statistic_" + c.unit + row + std::to_string(i + 1) + ",2,3,4,5);" +
               "REPLACE INTO log_statistic_top5" + row + std::to_string(c.scale) + ",2,1,'ann',9);";
      }
      Sql(kDatabase, sql);

      // Lies inside the current slot rather than on its start.
      const long now = Times(day + " 12:34")[0];
      std::list<StatisticCount> slots;
      ASSERT_EQ(log.getStatistic(slots, now, c.scale), 0);
      ASSERT_EQ(slots.size(), starts.size());
      int i = 0;
      for (const StatisticCount& slot : slots) {
        // Must stay ahead of the next check, which increments i.
        EXPECT_EQ(slot.time, starts[i]);
        EXPECT_THAT((std::array{slot.sentCnt, slot.receiveCnt, slot.bounceCnt, slot.resentCnt,
                                slot.rejectCnt}),
                    ElementsAre(++i, 2, 3, 4, 5));
        EXPECT_THAT((slot.*c.top)[kMailBounced].front(), Pair("ann", 9));
        // No row was stored for sent mail, so its ranking is pure padding.
        EXPECT_EQ((slot.*c.top)[kMailSent], kBlank);
      }
      StatisticCount current;
      ASSERT_EQ(log.getExportedDate(current, now, c.scale), 0);
      EXPECT_EQ(current.time, starts.back());
      // The newest row carries the highest number, which equals the number of slots.
      EXPECT_EQ(current.sentCnt, c.scale);
    }
  }
}

TEST(Statistics, NewDatabaseHasBlankSlotsAndNoTraffic) {
  const AsPackageUser package_user;
  StatisticLog log;
  ASSERT_EQ(log.error(), 0);
  EXPECT_EQ(ModeOf(kLogDir), 0755u);

  std::list<StatisticCount> slots;
  // 10 is not one of the four scales that mail counts know.
  EXPECT_EQ(log.getStatistic(slots, 1700000000, TimeScale(10)), -1);
  ASSERT_EQ(log.getStatistic(slots, 1700000000, kHourly), 0);
  ASSERT_EQ(slots.size(), 25u);
  // 1700000000 is 800 seconds past the full hour.
  EXPECT_EQ(slots.back().time, 1699999200);
  EXPECT_EQ(slots.back().sentCnt, 0);
  // Rankings of the requested scale are padded, those of the other scales stay empty.
  EXPECT_THAT(slots.back().hourlyTop, Each(kBlank));
  EXPECT_THAT(slots.back().dailyTop, Each(IsEmpty()));

  Statistic traffic;
  // Opening a new database does not create the traffic tables, so this query fails instead of
  // returning zeros.
  EXPECT_EQ(log.getBandwidthStatistic(traffic, 1700000000, kDaily), -1);
  EXPECT_TRUE(Logged("sqlite3_prepare_v2: [1] no such table: log_statistic_second"));
}

TEST(Statistics, TimeThatNoCalendarHasIsRefused) {
  StatisticLog log;
  // The present in nanoseconds, mistaken for seconds, gives a year too large for the int in struct
  // tm.
  constexpr long kInNanoseconds = 1'700'000'000'000'000'000;
  for (const ScaleCase& c : kScales) {
    StatisticCount slot;
    ASSERT_EQ(log.getExportedDate(slot, kInNanoseconds, c.scale), -1) << c.unit;
    std::list<StatisticCount> slots;
    EXPECT_EQ(log.getStatistic(slots, kInNanoseconds, c.scale), -1) << c.unit;
    EXPECT_THAT(slots, IsEmpty());
  }
}

TEST(Statistics, SlotsBefore1970AndAtTheEndsOfTime) {
  setenv("TZ", "UTC", 1);
  StatisticLog log;
  for (const long now : {-1L, -1'000'000'001L}) {
    std::list<StatisticCount> slots;
    ASSERT_EQ(log.getStatistic(slots, now, kHourly), 0);
    ASSERT_EQ(slots.size(), 25u) << now;
    // Division rounds towards zero: -1 / 3600 is 0, a slot that begins after the time itself. The
    // right start is -3600.
    EXPECT_TRUE(slots.back().time <= now && now < slots.back().time + 3600) << now;
  }

  constexpr long kEnd = 253'402'300'799;  // of the year 9999
  for (const ScaleCase& c : kScales) {
    SCOPED_TRACE(c.unit);
    // Times beyond either end are treated as that end.
    EXPECT_EQ(StatisticLog::getStartTime(LONG_MIN, c.scale),
              StatisticLog::getStartTime(-kEnd, c.scale));
    EXPECT_EQ(StatisticLog::getStartTime(LONG_MAX, c.scale),
              StatisticLog::getStartTime(kEnd, c.scale));
    // -kEnd is one second after a midnight, so even the hourly slot starts before it, at
    // -253402300800.
    EXPECT_LT(StatisticLog::getStartTime(-kEnd, c.scale), -kEnd);
  }
}

TEST(Statistics, RankingsAreInRankOrderAndAtLeastFiveLong) {
  StatisticLog log;
  // Rank 2 is inserted before rank 1, and 'c' belongs to another scale, so a query that missed the
  // order or the scale would show it.
  Sql(kDatabase,
      "INSERT INTO log_statistic_top5 VALUES (0,8,1,2,'a',1), (0,8,1,1,'b',7), (0,9,1,1,'c',1);"
      "INSERT INTO log_statistic_top5 SELECT 0,8,0,value,'n',value FROM generate_series(1,7);");
  Ranking two, seven;
  ASSERT_EQ(log.getTop5List(two, 0, kMailReceived, kDaily), 0);
  EXPECT_EQ(two, (Ranking{{"b", 7}, {"a", 1}, {"--", 0}, {"--", 0}, {"--", 0}}));
  // Five is a minimum, not a limit: seven stored ranks all come back.
  ASSERT_EQ(log.getTop5List(seven, 0, kMailSent, kDaily), 0);
  EXPECT_EQ(seven.size(), 7u);
}

TEST(Statistics, TrafficIsSummedInSixtyFourBitsOverPlainSlots) {
  // Half an hour off the full hour, so slots aligned to local time would not begin at multiples of
  // their length.
  setenv("TZ", "Asia/Kolkata", 1);
  StatisticLog log;
  const struct {
    int scale;
    std::string table;
    // The number of slots, the table that is read and the seconds in a slot; 2592000 is 30 days.
    long length;
  } cases[] = {{8, "second", 3600}, {9, "hour", 86400}, {7, "hour", 86400}, {10, "day", 2592000}};
  for (const auto& [scale, name, length] : cases) {
    // Also before 1970, where the remainder of a division is negative.
    for (const long last : {600 * length, -600 * length}) {
      SCOPED_TRACE(testing::Message() << scale << " up to " << last);
      const std::string table = "log_statistic_" + name;
      // Made afresh each round, because two scales share the hour table and both signs of `last`
      // use it.
      std::string sql = "DROP TABLE IF EXISTS " + table + "; CREATE TABLE " + table +
                        "(time, inbound_bandwidth, outbound_bandwidth, inbound_quantity, "
                        "outbound_quantity, bounce_quantity);";
      // The first two rows fall into the slot before `last`, the third opens the next one.
      for (const long time : {last - length, last - 1, last}) {
        sql += "INSERT INTO " + table + " VALUES(" + std::to_string(time) + ",5e9,1,3e9,2,3);";
      }
      Sql(kDatabase, sql);
      // Zeros, then the slot with two rows, then the one with a single row. For scale 8 and 5e9
      // that is six zeros, 1e10 and 5e9, both beyond 32 bits.
      const auto series = [&](uint64_t of_one_row) {
        std::vector<uint64_t> values(scale - 2);
        values.insert(values.end(), {2 * of_one_row, of_one_row});
        return values;
      };

      Statistic bytes, mails, on_the_edge;
      ASSERT_EQ(log.getBandwidthStatistic(bytes, last + 1, TimeScale(scale)), 0);
      EXPECT_THAT(bytes, testing::FieldsAre(series(5'000'000'000), series(1), IsEmpty()));
      ASSERT_EQ(log.getQuantityStatistic(mails, last + 1, TimeScale(scale)), 0);
      EXPECT_THAT(mails, testing::FieldsAre(series(3'000'000'000), series(2), series(3)));
      // Exactly on the edge the new slot has not begun, so there is one value fewer.
      ASSERT_EQ(log.getQuantityStatistic(on_the_edge, last, TimeScale(scale)), 0);
      EXPECT_EQ(std::ssize(on_the_edge.bounce), scale - 1);
      Statistic far;
      for (const long now : {LONG_MIN, LONG_MAX}) {
        EXPECT_EQ(log.getQuantityStatistic(far, now, TimeScale(scale)), -1);
        EXPECT_EQ(log.getBandwidthStatistic(far, now, TimeScale(scale)), -1);
      }
      // The refused calls have added nothing to the result.
      EXPECT_THAT(far, testing::FieldsAre(IsEmpty(), IsEmpty(), IsEmpty()));
    }
  }
}

TEST(Statistics, CorruptionInTheMiddleOfAQueryRegeneratesTheDatabase) {
  ASSERT_EQ(StatisticLog().error(), 0);
  Sql(kDatabase,
      "INSERT INTO log_statistic_hour VALUES(90000,1,1,1,1,1);"
      "INSERT INTO log_statistic_top5 VALUES(90000,25,0,1,'ann',1);");
  // The hourly row can still be read; the fault turns up when the rankings are fetched.
  DamageTree(kDatabase, "log_statistic_top5");

  StatisticLog log;
  std::list<StatisticCount> slots;
  EXPECT_EQ(log.getStatistic(slots, 90000, kHourly), -1);
  EXPECT_TRUE(Logged("db corrupt, need regen"));
  // The failing call has already put a sound database in place, so the next one succeeds.
  EXPECT_EQ(Sql(kDatabase, "PRAGMA integrity_check;"), "ok");
  EXPECT_EQ(log.getStatistic(slots, 90000, kHourly), 0);
}

TEST(Statistics, LinkInTheDirectorysPlaceLeavesTheObjectUnusable) {
  MakeDirectory("/srv/private");
  // The final slash is dropped, since ln could not create a link under a name that ends in one.
  MustRun({"ln", "-s", "/srv/private", kLogDir.substr(0, kLogDir.size() - 1)});
  StatisticLog log;
  EXPECT_EQ(log.error(), -1);
  // The constructor must not change the owner of the directory the link points to.
  EXPECT_EQ(OwnerOf("/srv/private"), "root:root");

  std::list<StatisticCount> slots;
  Ranking ranking;
  Statistic traffic;
  // After a failed construction the object stays usable to call, but queries and HandleError alike
  // return -1.
  EXPECT_EQ(log.getStatistic(slots, 90000, kHourly), -1);
  EXPECT_EQ(log.getTop5List(ranking, 0, kMailSent, kHourly), -1);
  EXPECT_EQ(log.getQuantityStatistic(traffic, 90000, kHourly), -1);
  EXPECT_EQ(log.HandleError(), -1);
}

}  // namespace
