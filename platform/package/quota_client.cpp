#include <zarvtarnwell/platform/package/quota_client.h>

#include <zarvtarnwell/platform/os/log.h>

#include <syslog.h>

using namespace zarvtarnwell;

namespace orvexa::backend {
namespace {

constexpr char kLimits[] = "quota:limit";
constexpr char kWarnings[] = "quota:warning";
constexpr char kUsages[] = "quota:usage";

}  // namespace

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
