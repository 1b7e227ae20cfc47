#include <zarvtarnwell/core/utils/time.h>

#include <limits>

namespace {

tm LocalTime(time_t t) {
  tm local = {};
  tzset();
  localtime_r(&t, &local);
  return local;
}

// The first second of a local date, whose month and day may be out of range.
time_t Midnight(int year, int month, int day) {
  tm date = {};
  date.tm_year = year;
  date.tm_mon = month;
  date.tm_mday = day;
  date.tm_hour = 12;
  date.tm_isdst = -1;
  time_t inside = mktime(&date);

  // Asking mktime for 00:00 is not enough: where the clock changes at midnight, that time comes
  // twice or never. So search back from noon for the second at which the date begins.
  time_t before = inside - kIntervalDay;
  while (inside - before > 1) {
    const time_t middle = before + (inside - before) / 2;
    tm local = {};
    localtime_r(&middle, &local);
    (local.tm_mday == date.tm_mday ? inside : before) = middle;
  }
  return inside;
}

// Slots of `length` seconds counted from the epoch. Before it, t % length is negative, and t minus
// it would be the end of the slot. Near the end of time_t, where the slot's start cannot be held,
// the first slot that can be counts.
time_t SlotFromEpoch(time_t t, time_t length) {
  if (length <= 0) return t;
  const time_t into = t % length;
  if (into >= 0) return t - into;
  const time_t end = t - into;
  return end >= std::numeric_limits<time_t>::min() + length ? end - length : end;
}

}  // namespace

time_t getRoundTime(time_t t, CountInterval interval) {
  const tm local = LocalTime(t);
  switch (interval) {
    case kIntervalDay:
      return Midnight(local.tm_year, local.tm_mon, local.tm_mday);
    case kIntervalWeek:
      return Midnight(local.tm_year, local.tm_mon, local.tm_mday - local.tm_wday);
    case kIntervalMonth:
      return Midnight(local.tm_year, local.tm_mon, 1);
    default:
      return SlotFromEpoch(t, interval);
  }
}

time_t getNextMonthStartTime(time_t t) {
  const tm local = LocalTime(t);
  return Midnight(local.tm_year, local.tm_mon + 1, 1);
}

namespace zarvtarnwell {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

std::shared_ptr<tm> BreakDown(seconds d, tm* (*convert)(const time_t*, tm*)) {
  const time_t count = d.count();
  auto result = std::make_shared<tm>();
  return convert(&count, result.get()) ? result : nullptr;
}

seconds SameDayAt(seconds d, int hour, int minute, int second) {
  const std::shared_ptr<tm> local = GetLocalTmFromDuration(d);
  AdjustTime(local, hour, minute, second);
  return GetDurationFromLocalTm(local);
}

}  // namespace

milliseconds TimeStampMSDuration() {
  return duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch());
}

seconds TimeStampDuration() { return duration_cast<seconds>(TimeStampMSDuration()); }

long TimeStamp() { return TimeStampDuration().count(); }

long TimeStampMS() { return TimeStampMSDuration().count(); }

void AdjustTime(const std::shared_ptr<tm>& t, int hour, int minute, int second) {
  if (!t) return;
  t->tm_hour = hour;
  t->tm_min = minute;
  t->tm_sec = second;
}

std::shared_ptr<tm> GetLocalTmFromDuration(seconds d) {
  tzset();
  return BreakDown(d, localtime_r);
}

std::shared_ptr<tm> GetUTCTmFromDuration(seconds d) { return BreakDown(d, gmtime_r); }

seconds GetDurationFromLocalTm(const std::shared_ptr<tm>& t) {
  return seconds(t ? mktime(t.get()) : -1);
}

seconds GetDurationFromUTCTm(const std::shared_ptr<tm>& t) {
  return seconds(t ? timegm(t.get()) : -1);
}

seconds GetStartOfDateDuration(seconds d) { return SameDayAt(d, 0, 0, 0); }

seconds GetEndOfDateDuration(seconds d) { return SameDayAt(d, 23, 59, 59); }

}  // namespace zarvtarnwell
