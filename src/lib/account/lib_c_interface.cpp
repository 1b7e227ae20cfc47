#include <zarvtarnwell/account/lib_c_interface.h>

#include <zarvtarnwell/account/account_paths.h>
#include <zarvtarnwell/account/control/mailbox_quota.h>
#include <zarvtarnwell/account/readable_byte.h>
#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/platform/package/quota_client.h>
#include <zarvtarnwell/platform/package/utils.h>

#include <cstdio>

using zarvtarnwell::utils::ReadableByte;

int mailDirPathGet_c(const char* name, char* buffer, int size) {
  if (!name || !buffer || size <= 0) {
    MAILLOG_ERR("Wrong paramter");
    return -1;
  }
  try {
    std::string path;
    if (mailDirPathGet(name, path) == 0 && path.size() < static_cast<size_t>(size)) {
      snprintf(buffer, size, "%s", path.c_str());
      return 0;
    }
  } catch (...) {
    // The caller may be C, and learns of it as of any other failure.
  }
  MAILLOG_ERR("Cannot get mailDirPathGet ...");
  return -1;
}

int GetReadableByte(unsigned long long bytes, char* buffer, size_t size) {
  if (!buffer || size == 0) {
    MAILLOG_ERR("Failed to GetReadableByte: Bad parameters.");
    return -1;
  }
  try {
    snprintf(buffer, size, "%s", ReadableByte(bytes, 2).c_str());
    return 0;
  } catch (...) {
    MAILLOG_ERR("Failed to GetReadableByte for byte [%llu]: Unexpected exception.", bytes);
    return -1;
  }
}

int GetUsageAndLimitInfo(const char* user_name, char* usage_buffer, size_t usage_size,
                         char* limit_buffer, size_t limit_size) {
  if (!user_name || *user_name == '\0' || !usage_buffer || usage_size == 0 || !limit_buffer ||
      limit_size == 0) {
    MAILLOG_ERR("Failed to GetUsageAndLimitInfo: Bad parameters.");
    return -1;
  }
  try {
    const std::string used = orvexa::backend::QuotaRedisClient().GetUsage(user_name);
    const std::string usage = ReadableByte(zarvtarnwell::utils::ToULL(used), 2);
    const std::string limit =
        ReadableByte(zarvtarnwell::account::GetResultUserQuotaLimit(user_name), 0);
    snprintf(usage_buffer, usage_size, "%s", usage.c_str());
    snprintf(limit_buffer, limit_size, "%s", limit.c_str());
    return 0;
  } catch (...) {
    MAILLOG_ERR("Failed to GetUsageAndLimitInfo for user [%s]: Unexpected exception.", user_name);
    return -1;
  }
}
