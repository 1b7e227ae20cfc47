// The mailbox quotas in force, kept on the master of the cluster's Redis.
//
// They are three hashes from a user's full name to a decimal number of bytes: "quota:limit" and
// "quota:warning", which are written here, and "quota:usage", which whoever stores mail may keep.

#pragma once

#include <zarvtarnwell/platform/package/redis_connection.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvexa::backend {

// Connects when it is first used, and again after a failure.
class QuotaRedisClient {
 public:
  // Each is false, with a line in the system log, if the backend did not do it.

  // Removes every user's limit and warning threshold; the usage stays.
  bool DeleteAllUserdbAttr();
  bool SetUserdbQuotaLimit(const std::string& name, unsigned long long bytes);
  bool SetUserdbQuotaWarning(const std::string& name, unsigned long long bytes);

  // Each throws zarvtarnwell::BackendError if the backend cannot be asked.

  // Empty for a user who has none.
  std::string GetUserdbQuotaLimit(const std::string& name);
  std::string GetUserdbQuotaWarning(const std::string& name);
  // "0" for a user who has none.
  std::string GetUsage(const std::string& name);

 private:
  zarvtarnwell::RedisReply Command(const std::vector<std::string_view>& words);
  bool Change(const std::vector<std::string_view>& words);

  std::optional<zarvtarnwell::RedisConnection> master_;
};

}  // namespace orvexa::backend
