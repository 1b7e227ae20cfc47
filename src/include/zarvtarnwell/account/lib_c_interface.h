/* Mail directories and mailbox quotas for plain callers. This header is valid C.
 *
 * Each function returns 0, or -1 with a log line. None throws. */

#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The mail directory of an account: see mailDirPathGet. A path that does not fit fails and leaves
 * the buffer as it was, since the beginning of one account's path can be another's. */
int mailDirPathGet_c(const char* name, char* buffer, int size);

/* A byte count for people, with two decimals and the unit B, K, M or G: "1.50K". A text that does
 * not fit is cut. */
int GetReadableByte(unsigned long long bytes, char* buffer, size_t size);

/* What a user's mailbox holds ("1.50K") and its limit, without decimals ("2G"; "0B" for none). A
 * text that does not fit is cut. A failure writes neither buffer. */
int GetUsageAndLimitInfo(const char* user_name, char* usage_buffer, size_t usage_size,
                         char* limit_buffer, size_t limit_size);

#ifdef __cplusplus
}
#endif
