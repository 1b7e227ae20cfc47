// Local times that name an instant.

#pragma once

#include <ctime>
#include <optional>

namespace zarvtarnwell {

// The instant at which the local clock shows the date and time of `local` (tm_year to tm_sec;
// fields out of their range carry over, as with mktime; tm_isdst is not read). Where the clock is
// set back and a time comes twice, the first is meant. A time that the clock skips names the first
// moment after it: the moment the clock jumps. Nothing for a time that time_t cannot hold.
std::optional<time_t> LocalTimeToInstant(const tm& local);

}  // namespace zarvtarnwell
