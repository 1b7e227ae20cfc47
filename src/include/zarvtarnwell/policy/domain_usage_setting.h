// The usage switches and limits of each mail domain.

#pragma once

#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>

class DBHandler;

namespace MultipleDomain {

// A new domain has EN_FORWARD on and the other switches off.
enum EN_KEYSET : int { EN_ATTACH = 1, EN_QUOTA, EN_FLOW, EN_FORWARD, EN_CATCH_ALL };

// A new domain has 10, 500, 2000, 10 and -1 (no catch-all target). The units are the mail
// services'.
enum RT_KEYSET : int { RT_ATTACH = 1, RT_QUOTA, RT_FLOW, RT_MAIL_SIZE, RT_CATCH_ALL };

// Where a switch or a value is kept.
struct DataMapping {
  std::string column;
  std::string keyPrefix;  // with the domain's id behind it, the key in the cluster backend
};

// The settings live in the settings database, and are mirrored in the cluster backend for the mail
// services of all nodes. The backend is touched, and the database sent to the other nodes, only
// while the cluster is in normal operation; at other times that is left out, and is no failure.
//
// Results are 0, or -1 with a log line. A change that meets a corrupt database fails, and replaces
// the whole settings database by an empty one at once, keeping the damaged file aside; in a
// cluster the empty one waits for another node's copy, and is neither mirrored nor sent. In a
// cluster a change fails so when any part of the file is damaged, since the change would be lost
// with it. After any other failed change the object is of no further use.
class DomainSetting {
 public:
  enum State : int { kReady = 0, kNotInitialised = -1, kDatabaseError = -2 };

  explicit DomainSetting(const std::string& db_path);
  // Mirrors the domains that this object changed as the database holds them now, and sends the
  // database: a domain without settings has no keys in the backend. A database that is damaged or
  // waits for another node's copy is left out of both. Failures are only logged.
  ~DomainSetting();

  // A State.
  int GetError() const { return error_; }

  // Gives a domain the defaults, unless it has settings already.
  int CreateSettings(const int& domain_id);
  int DelSettings(const int& domain_id);

  // Change those of a domain's settings that the map holds. A domain without settings is left so.
  int UpdateEnableSettings(const int& domain_id, const std::map<EN_KEYSET, bool>& switches);
  int UpdateRateSettings(const int& domain_id, const std::map<RT_KEYSET, int>& values);

  // Replace the map by a domain's settings. Missing ones are created if the SMTP settings know the
  // domain, and are a failure if not.
  int GetEnableSettings(const int& domain_id, std::map<EN_KEYSET, bool>& switches);
  int GetRateSettings(const int& domain_id, std::map<RT_KEYSET, int>& values);

  // Mirrors every domain of the SMTP settings. A domain that fails is only logged. A database that
  // the destructor would leave out is not mirrored at all, and gives -1.
  int SetAllRedisKey();
  // Removes the mirrored settings of all domains from the backend.
  int CleanupRedisKey();

  // " WHERE NOT EXISTS (...);" for an insert that must not repeat a domain's row.
  static std::string ComposeNotExistsClause(const std::string& table, const std::string& id);
  // Removes those of the keys that exist, and stops at the first failure.
  static int RemoveBackendKeys(const std::list<std::string>& keys);
  // Sends the settings database, from its usual path, to the other nodes.
  static int SyncDomainSettingDbFile();
  // Whether `name` begins with the keyPrefix of one of the mappings.
  static bool HasKeyPrefix(const std::string& name, const std::map<int, DataMapping>& mappings);

 private:
  using Mappings = std::map<int, DataMapping>;

  static constexpr char kPushKey[] = "domain_setting_db";

  int _Init();
  int _CheckAndFixStatus();
  int _HandleError();
  int _HandleDBError();
  int Change(const std::string& sql, int domain_id, std::set<int>& changed);
  template <class Settings>
  int Update(const char* table, const Mappings& mappings, int domain_id, const Settings& settings);
  template <class Settings>
  int ReadRow(const char* table, const Mappings& mappings, int domain_id, Settings& settings);
  template <class Settings>
  int Get(const char* table, const Mappings& mappings, int domain_id, Settings& settings);

  bool _MayMirror();
  int _MirrorDomain(int domain_id);
  int _UpdateRedisKey(const int& domain_id);
  int _RemoveRedisKey(const int& domain_id);
  void _ComposeRedisKeyList(const int& domain_id, std::list<std::string>& keys) const;
  int _GetAllRelativeKeyList(std::list<std::string>& keys) const;

  int error_ = kNotInitialised;
  std::string db_path_;
  std::unique_ptr<DBHandler> db_;
  const Mappings switches_;
  const Mappings values_;
  std::set<int> removed_;
  std::set<int> updated_;
};

}  // namespace MultipleDomain
