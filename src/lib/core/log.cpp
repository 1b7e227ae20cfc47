#include <zarvtarnwell/core/log.h>

#include <zarvtarnwell/platform/os/log.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kLineSize = 2048;

// "[tag] ", or empty. A plain array, because destructors of static objects still log.
char line_prefix[kLineSize];

}  // namespace

void maillog(int level, const char* format, ...) {
  const int saved_errno = errno;
  char line[kLineSize];
  char* const message = stpcpy(line, line_prefix);

  va_list arguments;
  va_start(arguments, format);
  vsnprintf(message, sizeof line - (message - line), format, arguments);
  va_end(arguments);

  ZARVSyslogSend(kSyslogCategoryMail, level, line);
  errno = saved_errno;
}

void set_maillog_tag(const char* tag) {
  line_prefix[0] = '\0';
  if (tag && *tag) snprintf(line_prefix, sizeof line_prefix, "[%s] ", tag);
}
