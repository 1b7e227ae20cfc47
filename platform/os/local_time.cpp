#include <zarvtarnwell/platform/os/local_time.h>

#include <algorithm>
#include <cerrno>

namespace {

constexpr time_t kDay = 86400;

// What the local clock shows at `t`, counted as seconds of UTC.
std::optional<time_t> WallClock(time_t t) {
  tm local = {};
  time_t wall;
  if (!localtime_r(&t, &local) || __builtin_add_overflow(t, local.tm_gmtoff, &wall)) {
    return std::nullopt;
  }
  return wall;
}

}  // namespace

std::optional<time_t> zarvtarnwell::LocalTimeToInstant(const tm& local) {
  tm fields = local;
  errno = 0;
  const time_t wanted = timegm(&fields);
  if (wanted == -1 && errno == EOVERFLOW) return std::nullopt;
  tzset();

  // No zone changes its offset twice within a day of a time, so the instant is `wanted` less the
  // offset that holds a day before it or the one that holds a day after.
  time_t candidates[2];
  for (int i = 0; i < 2; ++i) {
    const time_t probe = wanted + (i == 0 ? -kDay : kDay);
    const std::optional<time_t> wall = WallClock(probe);
    if (!wall) return std::nullopt;
    candidates[i] = wanted - (*wall - probe);
  }
  std::optional<time_t> first;
  for (const time_t candidate : candidates) {
    if (WallClock(candidate) == wanted && (!first || candidate < *first)) first = candidate;
  }
  if (first) return first;

  // Skipped: the clock shows a time before `wanted` at the earlier candidate and one after it at
  // the later. The jump lies between them.
  time_t before = std::min(candidates[0], candidates[1]);
  time_t after = std::max(candidates[0], candidates[1]);
  while (after - before > 1) {
    const time_t middle = before + (after - before) / 2;
    const std::optional<time_t> wall = WallClock(middle);
    if (!wall) return std::nullopt;
    (*wall < wanted ? before : after) = middle;
  }
  return after;
}
