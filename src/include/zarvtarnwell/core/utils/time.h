// Clocks, calendar days and statistics slots.

#pragma once

#include <chrono>
#include <ctime>
#include <memory>
#include <vector>

// The slots of the statistics, by their nominal length in seconds.
enum CountInterval : int {
  kIntervalHour = 3600,
  kIntervalDay = 86400,
  kIntervalWeek = 604800,
  kIntervalMonth = 2592000,
};

// The start of the slot that holds `t`. Days, weeks (from Sunday) and months start at local
// midnight, also where daylight saving makes them longer or shorter. Hours, and slots of any other
// length, are counted from the epoch, before it too (so the start is never after `t`, except in the
// first, partial slot of time_t, whose start it cannot hold).
time_t getRoundTime(time_t t, CountInterval interval);

// Local midnight of the first day of the month after that of `t`.
time_t getNextMonthStartTime(time_t t);

namespace zarvtarnwell {

// The time since the epoch, in seconds and in milliseconds.
std::chrono::seconds TimeStampDuration();
std::chrono::milliseconds TimeStampMSDuration();
long TimeStamp();
long TimeStampMS();

// Sets the time of day and leaves the other fields.
void AdjustTime(const std::shared_ptr<tm>& t, int hour, int minute, int second);

// The calendar time of `d` seconds since the epoch; null if its year does not fit a tm.
std::shared_ptr<tm> GetLocalTmFromDuration(std::chrono::seconds d);
std::shared_ptr<tm> GetUTCTmFromDuration(std::chrono::seconds d);

// The reverse. Both may normalise `*t`; null gives -1.
std::chrono::seconds GetDurationFromLocalTm(const std::shared_ptr<tm>& t);
std::chrono::seconds GetDurationFromUTCTm(const std::shared_ptr<tm>& t);

// 00:00:00 and 23:59:59 of the local day of `d`, by the UTC offset that is in force at `d`.
std::chrono::seconds GetStartOfDateDuration(std::chrono::seconds d);
std::chrono::seconds GetEndOfDateDuration(std::chrono::seconds d);

// The elements of `a` followed by those of `b`.
template <class T>
std::vector<T> operator+(std::vector<T> a, std::vector<T> b) {
  a.reserve(a.size() + b.size());
  a.insert(a.end(), std::make_move_iterator(b.begin()), std::make_move_iterator(b.end()));
  return a;
}

}  // namespace zarvtarnwell
