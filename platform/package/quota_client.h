// The mailbox quotas in force, kept on the master of the cluster's Redis.
//
// They are three hashes from a user's full name to a decimal number of bytes: "quota:limit" and
// "quota:warning", which are written here, and "quota:usage", which whoever stores mail may keep.
//
// The settings that they are made from are kept here too, for every node: "quota:settings" maps a
// name of the form "uid|1026|mailbox_quota_limit_byte" (or "gid|...") to the value as it was set,
// and "quota:settings_nodes" lists the nodes that have added theirs.

#pragma once

#include <zarvtarnwell/platform/package/redis_connection.h>

#include <map>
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

  // Settings, by name as above.
  using Settings = std::map<std::string, std::string>;

  // All settings. The first time that `node` asks, the `own` that the cluster lacks are added to
  // them first, in the same step: what a node had set before the nodes shared their settings is
  // kept, and a setting that another node has changed or cleared since does not come back.
  // Nothing if the backend did not answer.
  std::optional<Settings> TakeUpSettings(const std::string& node, const Settings& own);
  bool SetSettings(const Settings& settings);
  bool DeleteSettings(const std::vector<std::string>& names);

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
