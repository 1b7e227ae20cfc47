/* A caller of the quota information that is written in C. */

#include <zarvtarnwell/tarnwell_c.h>

#include <stdio.h>

const char* UsageFromC(const char* user) {
  static char line[64];
  char usage[16] = "?";
  char limit[16] = "?";
  const int result = GetUsageAndLimitInfo(user, usage, sizeof usage, limit, sizeof limit);
  snprintf(line, sizeof line, "%d: %s of %s", result, usage, limit);
  return line;
}
