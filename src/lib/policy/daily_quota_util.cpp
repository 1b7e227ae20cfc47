/*
 * Reads, deletes and renames the sending counters that memcached holds for the users of a domain.
 * DomainKeys builds the keys for all of these operations, so that a counter is found again under
 * the key it was written to. Values travel as text in a map from key to value, and NumberOf turns
 * them into numbers for the usage report. Whether memcached runs is asked once, in the
 * constructor; if it does not, the domain operations return 0 without touching a counter.
 */
#include <zarvtarnwell/policy/daily_quota_util.h>

#include <zarvtarnwell/cluster/tarnwell_cluster.h>
#include <zarvtarnwell/conf/account_name.h>
#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/platform/os/exec.h>
#include <zarvtarnwell/platform/package/eai.h>
#include <zarvtarnwell/platform/package/paths.h>
#include <zarvtarnwell/platform/package/utils.h>

#include <json/value.h>

#include <stdexcept>

namespace ZARV::ORVEXA_SERVER {
namespace {

constexpr time_t kOneDay = 24 * 60 * 60;
// Also what the report shows for a counter that is missing or unreadable, so a stored -1 would
// look the same.
constexpr int kAbsent = -1;

struct CounterKind {
  UsageCounter bit;
  const char* tag;    // between domain and user in the key
  const char* field;  // in the result
};

// Keys, report and renaming all loop over this table. The bit decides whether a kind is part of
// the mask that a caller passes.
constexpr CounterKind kKinds[] = {
    {kQuotaCounter, "[senderQuota]", "sender_limit"},
    {kFlowCounter, "[senderFlow]", "flow_limit"},
};

// The counters are kept on the balancer master: that node reaches them through loopback, the
// others through the master's address.
std::string CounterHost() {
  ZARVMailNodeCluster cluster;
  Role role;
  std::string master;
  cluster.nodeRoleGet(role);
  cluster.getMasterBalancer(master);
  return role.balancerMaster ? "127.0.0.1" : master;
}

// The keys of one domain's counters.
class DomainKeys {
 public:
  explicit DomainKeys(const std::string& domain) : domain_(domain) {
    ConvertToPunycode(domain, domain_);
  }

  std::string Of(const CounterKind& kind, const std::string& user) const {
    // The whole key is put in lower case, tag included: "Example.com", the quota kind and "Bob"
    // give "example.com[senderquota]bob".
    return zarvtarnwell::utils::ToLowerCase(domain_ + kind.tag + user);
  }

  std::vector<std::string> Of(int counters, const std::list<std::string>& users) const {
    std::vector<std::string> keys;
    for (const std::string& user : users) {
      // A name that fails the check is left out silently. GetDomainUsageData then finds no counter
      // for it and does not list it.
      if (user.empty() || !IsValidEaiUserName(TrimDomainName(user), /*allow_utf8=*/true)) continue;
      for (const CounterKind& kind : kKinds) {
        if (counters & kind.bit) keys.push_back(Of(kind, user));
      }
    }
    return keys;
  }

 private:
  std::string domain_;
};

// Text may follow the number: memcached pads one that it has counted down.
int NumberOf(const std::map<std::string, std::string>& counters, const std::string& key) {
  const auto counter = counters.find(key);
  if (counter == counters.end()) return kAbsent;
  try {
    // stoi stops at the first character after the digits, so "42  " gives 42. It throws
    // invalid_argument without digits and out_of_range if the number does not fit an int; both are
    // logic_errors.
    return std::stoi(counter->second);
  } catch (const std::logic_error&) {
    MAILLOG_ERR("Counter %s is not a number: %s", key.c_str(), counter->second.c_str());
    return kAbsent;
  }
}

}  // namespace

UsageMemcached::UsageMemcached()
    : client_(CounterHost(), zarvtarnwell::kUsageCounterPort),
      running_(WLIBCExec(std::string(zarvtarnwell::kDaemonScriptDir) + "memcached.sh", "status") ==
               0) {}

bool UsageMemcached::Connected() const {
  if (!client_.IsConnected()) MAILLOG_ERR("Connection to memcached server error");
  return client_.IsConnected();
}

// Returns 1 if the key exists, 0 if not and -1 if that could not be found out.
int UsageMemcached::_CheckKeyExist(const std::string& key) {
  if (!Connected()) return -1;
  bool found = false;
  if (client_.Exist(key, found)) return found;
  MAILLOG_ERR("check key exist failed");
  return -1;
}

int UsageMemcached::_RemoveKey(const std::string& key) {
  if (client_.Delete(key)) return 0;
  MAILLOG_ERR("Failed to rmeove key[%s] form buffer", key.c_str());
  return -1;
}

// A key that is not there counts as removed; a failed check is passed on as -1.
int UsageMemcached::_SafeRemoveKey(const std::string& key) {
  const int exists = _CheckKeyExist(key);
  return exists > 0 ? _RemoveKey(key) : exists;
}

int UsageMemcached::_SetKeyVal(const Counters& counters) {
  int result = 0;
  for (const auto& [key, value] : counters) {
    // memcached takes an expiration of up to 30 days as relative, so a renamed counter lasts one
    // day from this call. After a failure the loop goes on, to save as many of the others as it
    // can.
    if (!client_.Set({.key = key, .value = value, .expiration = kOneDay})) {
      MAILLOG_ERR("Failed to set key: %s", client_.ErrorText());
      result = -1;
    }
  }
  return result;
}

int UsageMemcached::_GetKeyValue(const std::vector<std::string>& keys, Counters& counters) {
  if (!Connected()) return -1;
  std::vector<orvexa::sdk::MemcachedData> items;
  if (!client_.MultiGet(keys, items, /*replace=*/true)) {
    MAILLOG_ERR("Failed to mget keys from buffer: %s", client_.ErrorText());
    return -1;
  }
  for (const orvexa::sdk::MemcachedData& item : items) {
    syslog(LOG_ERR, "%s:%d key: %s, value: %s", __FILE__, __LINE__, item.key.c_str(),
           item.value.c_str());
    counters[item.key] = item.value;
  }
  return 0;
}

int UsageMemcached::GetDomainUsageData(const std::string& domain,
                                       const std::list<std::string>& users,
                                       std::vector<Json::Value>& usage,
                                       const std::string& keyword) {
  if (!running_ || domain.empty() || users.empty()) return 0;
  usage.clear();
  const DomainKeys keys(domain);
  Counters counters;
  if (_GetKeyValue(keys.Of(kBothCounters, users), counters) < 0) {
    MAILLOG_ERR("Get memcached content error");
    return -1;
  }
  for (const std::string& user : users) {
    // The match is case-sensitive, and an empty keyword matches every user.
    if (user.find(keyword) == std::string::npos) continue;
    Json::Value item;
    item["name"] = user;
    bool has_counter = false;
    for (const CounterKind& kind : kKinds) {
      // Both fields are filled in, and one counter is enough to list the user: a quota of "12"
      // without a flow counter gives sender_limit 12 and flow_limit -1.
      const int number = NumberOf(counters, keys.Of(kind, user));
      item[kind.field] = number;
      has_counter |= number != kAbsent;
    }
    if (has_counter) usage.push_back(std::move(item));
  }
  return 0;
}

int UsageMemcached::DeleteDomainUsageData(const std::string& domain,
                                          const std::list<std::string>& users,
                                          const int& counters) {
  if (!running_ || domain.empty()) return 0;
  // Stops at the first failure, with the keys before it already gone. The key list is a value of
  // its own and does not depend on the temporary DomainKeys.
  for (const std::string& key : DomainKeys(domain).Of(counters, users)) {
    if (_SafeRemoveKey(key) < 0) {
      MAILLOG_ERR("Delete memcached key fail: %s", key.c_str());
      return -1;
    }
  }
  return 0;
}

// Works through the domains one by one: an error returns at once, and the domains before it stay
// renamed.
int UsageMemcached::UpdateDomainUser(const std::list<std::string>& domains,
                                     const std::string& old_name, const std::string& new_name) {
  if (!running_) return 0;
  if (old_name.empty() || new_name.empty() || domains.empty()) return -1;
  for (const std::string& domain : domains) {
    const DomainKeys keys(domain);
    Counters old_counters;
    if (_GetKeyValue(keys.Of(kBothCounters, {old_name}), old_counters) < 0) {
      MAILLOG_ERR("Get memcached content error");
      return -1;
    }
    Counters new_counters;
    for (const CounterKind& kind : kKinds) {
      const auto old = old_counters.find(keys.Of(kind, old_name));
      // The text is carried over as it is, and a counter the user did not have is not created.
      if (old != old_counters.end()) new_counters[keys.Of(kind, new_name)] = old->second;
    }

    // The new ones first, so that no failure hands the user a fresh allowance.
    if (_SetKeyVal(new_counters) < 0) {
      MAILLOG_ERR("Update memcached username error");
      return -1;
    }
    // Removing a key that was also just written would delete the carried-over counter. Failing to
    // remove an old one is only logged, since the new name already has its values.
    for (const auto& [key, value] : old_counters) {
      // Names that differ only in case have the same keys.
      if (!new_counters.contains(key) && _SafeRemoveKey(key) < 0) {
        MAILLOG_ERR("Remove memcached old username fail");
      }
    }
  }
  return 0;
}

}  // namespace ZARV::ORVEXA_SERVER
