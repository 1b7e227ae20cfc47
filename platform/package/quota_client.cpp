#include <zarvtarnwell/platform/package/quota_client.h>

#include <zarvtarnwell/platform/os/log.h>

#include <syslog.h>

using namespace zarvtarnwell;

namespace orvexa::backend {
namespace {

constexpr char kLimits[] = "quota:limit";
constexpr char kWarnings[] = "quota:warning";
constexpr char kUsages[] = "quota:usage";
constexpr char kSettings[] = "quota:settings";
constexpr char kSettingsNodes[] = "quota:settings_nodes";

// The node, whether its settings come along, and then pairs of a setting's name and value. A node
// that has not added its settings yet, and has not sent them, is asked to send them.
constexpr char kSendThem[] = "send";
constexpr char kTakeUpScript[] = R"(
  if redis.call('SISMEMBER', KEYS[2], ARGV[1]) == 0 then
    if ARGV[2] ~= '1' then return 'send' end
    for at = 3, #ARGV, 2 do redis.call('HSETNX', KEYS[1], ARGV[at], ARGV[at + 1]) end
    redis.call('SADD', KEYS[2], ARGV[1])
  end
  return redis.call('HGETALL', KEYS[1])
)";

}  // namespace

std::optional<QuotaRedisClient::Settings> QuotaRedisClient::TakeUpSettings(const std::string& node,
                                                                           const Settings& own) {
  // A node sends its own settings once in its life in the cluster, not on every call.
  std::vector<std::string_view> words = {"EVAL",         kTakeUpScript, "2", kSettings,
                                         kSettingsNodes, node,          "0"};
  try {
    RedisReply all = Command(words);
    if (all.text == kSendThem) {
      words.back() = "1";
      for (const auto& [name, value] : own) words.insert(words.end(), {name, value});
      all = Command(words);
    }
    Settings settings;
    for (size_t at = 0; at + 1 < all.items.size(); at += 2) {
      settings[all.items[at].text.value_or("")] = all.items[at + 1].text.value_or("");
    }
    return settings;
  } catch (const BackendError&) {
    return std::nullopt;
  }
}

bool QuotaRedisClient::SetSettings(const Settings& settings) {
  if (settings.empty()) return true;
  std::vector<std::string_view> words = {"HSET", kSettings};
  for (const auto& [name, value] : settings) words.insert(words.end(), {name, value});
  return Change(words);
}

bool QuotaRedisClient::DeleteSettings(const std::vector<std::string>& names) {
  if (names.empty()) return true;
  std::vector<std::string_view> words = {"HDEL", kSettings};
  words.insert(words.end(), names.begin(), names.end());
  return Change(words);
}

bool QuotaRedisClient::DeleteAllUserdbAttr() { return Change({"DEL", kLimits, kWarnings}); }

bool QuotaRedisClient::SetUserdbQuotaLimit(const std::string& name, unsigned long long bytes) {
  return Change({"HSET", kLimits, name, std::to_string(bytes)});
}

bool QuotaRedisClient::SetUserdbQuotaWarning(const std::string& name, unsigned long long bytes) {
  return Change({"HSET", kWarnings, name, std::to_string(bytes)});
}

std::string QuotaRedisClient::GetUserdbQuotaLimit(const std::string& name) {
  return Command({"HGET", kLimits, name}).text.value_or("");
}

std::string QuotaRedisClient::GetUserdbQuotaWarning(const std::string& name) {
  return Command({"HGET", kWarnings, name}).text.value_or("");
}

std::string QuotaRedisClient::GetUsage(const std::string& name) {
  return Command({"HGET", kUsages, name}).text.value_or("0");
}

RedisReply QuotaRedisClient::Command(const std::vector<std::string_view>& words) {
  try {
    if (!master_) master_ = ConnectToMaster();
    return master_->Command(words);
  } catch (const BackendError& error) {
    master_.reset();
    ZARVSyslogSend(kSyslogCategoryMail, LOG_ERR, error.what());
    throw;
  }
}

bool QuotaRedisClient::Change(const std::vector<std::string_view>& words) {
  try {
    Command(words);
    return true;
  } catch (const BackendError&) {
    return false;
  }
}

}  // namespace orvexa::backend
