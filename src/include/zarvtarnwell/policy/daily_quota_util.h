// What each sender has used up today. The mail services count in the master balancer's memcached:
// a quota counter and an outbound flow counter for each domain and user.

#pragma once

#include <zarvtarnwell/platform/package/memcached.h>

#include <json/forwards.h>

#include <list>
#include <map>
#include <string>
#include <vector>

namespace ZARV::ORVEXA_SERVER {

enum UsageCounter : int { kQuotaCounter = 1, kFlowCounter = 2, kBothCounters = 3 };

// Results are 0, or -1 with a log line. While this node's own memcached daemon is stopped, every
// operation does nothing and returns 0.
//
// A domain may be in UTF-8 or punycode, and ASCII case does not matter in it or in a user's name. A
// user whose short name cannot stand in a mail address has no counters.
class UsageMemcached {
 public:
  // Connects, and asks whether the daemon runs.
  UsageMemcached();

  // Replaces `usage` by {"name", "sender_limit", "flow_limit"} for each of the users that has a
  // counter and whose name contains `keyword`, in this very case. A counter that is missing or no
  // number is -1. Without a domain or users, `usage` is left alone.
  int GetDomainUsageData(const std::string& domain, const std::list<std::string>& users,
                         std::vector<Json::Value>& usage, const std::string& keyword);

  // Deletes the users' counters that `counters` selects with UsageCounter bits.
  int DeleteDomainUsageData(const std::string& domain, const std::list<std::string>& users,
                            const int& counters);

  // Moves a user's counters to a new name, where they last a whole day. A domain whose new counters
  // cannot be written keeps its old ones. An empty argument fails.
  int UpdateDomainUser(const std::list<std::string>& domains, const std::string& old_name,
                       const std::string& new_name);

 private:
  using Counters = std::map<std::string, std::string>;

  bool Connected() const;
  int _CheckKeyExist(const std::string& key);
  int _RemoveKey(const std::string& key);
  int _SafeRemoveKey(const std::string& key);
  int _SetKeyVal(const Counters& counters);
  int _GetKeyValue(const std::vector<std::string>& keys, Counters& counters);

  orvexa::sdk::Memcached client_;
  bool running_;
};

}  // namespace ZARV::ORVEXA_SERVER
