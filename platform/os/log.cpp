#include <zarvtarnwell/platform/os/log.h>

#include <syslog.h>

void ZARVSyslogSend(int category, int level, const char* text) {
  const int facility = category == kSyslogCategoryMail ? LOG_MAIL : LOG_USER;
  syslog(facility | LOG_PRI(level), "%s", text);
}
