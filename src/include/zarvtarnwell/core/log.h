/* The library's log. This header is valid C. */

#pragma once

#include <syslog.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Sends a message to the system log at a syslog level (LOG_ERR, ...), behind "[tag] " if a tag is
 * set. The line is cut to 2,047 characters. Leaves errno alone; any thread may call it. */
void maillog(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));

/* Sets the tag for the whole process; an empty text switches it off. Call it before other threads
 * begin to log. */
void set_maillog_tag(const char* tag);

#ifdef __cplusplus
}
#endif

/* Logs "file:line message". The format must be a literal, so that the compiler checks it. */
#define MAILLOG(level, format, ...) \
  maillog((level), "%s:%d " format, __FILE__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
#define MAILLOG_ERR(...) MAILLOG(LOG_ERR, __VA_ARGS__)

/* A progress note in the same form: straight to syslog at debug priority, without the tag. */
#define SYSLOG_DEBUG(format, ...) \
  syslog(LOG_DEBUG, "%s:%d " format, __FILE__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
