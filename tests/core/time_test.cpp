#include <zarvtarnwell/core/utils/time.h>

#include <gmock/gmock.h>

#include <cstdlib>
#include <limits>

namespace {

using namespace std::chrono_literals;
using namespace zarvtarnwell;

time_t Utc(const char* text) {
  tm fields = {};
  strptime(text, "%F %R", &fields);
  return timegm(&fields);
}

TEST(Time, SlotsStartAtTrueLocalMidnight) {
  const struct {
    const char* zone;
    const char* t;
    CountInterval interval;
    const char* start;
  } cases[] = {
      {"Europe/Berlin", "2025-03-30 12:00", kIntervalDay, "2025-03-29 23:00"},
      {"Europe/Berlin", "2025-10-26 12:00", kIntervalDay, "2025-10-25 22:00"},
      {"Europe/Berlin", "2025-10-29 12:00", kIntervalWeek, "2025-10-25 22:00"},
      {"Europe/Berlin", "2026-01-01 12:00", kIntervalWeek, "2025-12-27 23:00"},
      {"Europe/Berlin", "2025-10-31 12:00", kIntervalMonth, "2025-09-30 22:00"},
      {"America/Havana", "2025-03-09 12:00", kIntervalDay, "2025-03-09 05:00"},  // no 00:00
      {"America/Havana", "2025-11-02 12:00", kIntervalDay, "2025-11-02 04:00"},  // 00:00 twice
      {"Asia/Kolkata", "2025-01-01 12:59", kIntervalHour, "2025-01-01 12:00"},
      {"Asia/Kolkata", "2025-01-01 12:59", CountInterval(600), "2025-01-01 12:50"},
      // Before the epoch, where the remainder of a division is negative.
      {"Asia/Kolkata", "1969-12-31 23:59", kIntervalHour, "1969-12-31 23:00"},
      {"UTC", "1900-06-01 00:01", CountInterval(600), "1900-06-01 00:00"},
  };
  for (const auto& c : cases) {
    setenv("TZ", c.zone, 1);
    EXPECT_EQ(getRoundTime(Utc(c.t), c.interval), Utc(c.start)) << c.zone << " " << c.t;
  }
}

TEST(Time, SlotsAtTheEndsOfTimeHoldTheirTime) {
  constexpr time_t kFirst = std::numeric_limits<time_t>::min();
  constexpr time_t kLast = std::numeric_limits<time_t>::max();
  for (const time_t t : {kFirst, kFirst + 1, kLast}) {
    const time_t start = getRoundTime(t, kIntervalHour);
    EXPECT_EQ(start % kIntervalHour, 0) << t;
    // Within the hour before t, or in the first slot after it, whose start time_t cannot hold.
    const uint64_t apart =
        start <= t ? uint64_t(t) - uint64_t(start) : uint64_t(start) - uint64_t(t);
    EXPECT_LT(apart, uint64_t(kIntervalHour)) << t;
  }
}

TEST(Time, SteppingByMonthsVisitsEachOnce) {
  setenv("TZ", "Europe/Berlin", 1);
  time_t t = Utc("2025-09-30 22:00");
  for (const char* next : {"2025-10-31 23:00", "2025-11-30 23:00", "2025-12-31 23:00"}) {
    t = getNextMonthStartTime(t);
    EXPECT_EQ(t, Utc(next));
  }
}

TEST(Time, CalendarConversions) {
  setenv("TZ", "Etc/GMT-2", 1);
  EXPECT_EQ(GetStartOfDateDuration(90061s), 86400s - 2h);
  EXPECT_EQ(GetEndOfDateDuration(90061s), 172799s - 2h);
  EXPECT_EQ(GetDurationFromUTCTm(GetUTCTmFromDuration(-90061s)), -90061s);
  EXPECT_EQ(GetLocalTmFromDuration(std::chrono::seconds::max()), nullptr);

  const long before = TimeStamp();
  const long now = TimeStampMS() / 1000;
  EXPECT_TRUE(before <= now && now <= TimeStamp());
  EXPECT_THAT((std::vector{1, 2} + std::vector{3}), testing::ElementsAre(1, 2, 3));
}

}  // namespace
