#include <zarvtarnwell/account/control/mailbox_quota.h>

#include <zarvtarnwell/cluster/tarnwell_cluster.h>
#include <zarvtarnwell/conf/imap_pop3.h>
#include <zarvtarnwell/conf/smtp_ext.h>
#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/db_query/provider.h>
#include <zarvtarnwell/platform/os/text.h>
#include <zarvtarnwell/platform/package/quota_client.h>
#include <zarvtarnwell/platform/package/utils.h>
#include <zarvtarnwell/platform/sdk/run_as.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace zarvtarnwell::account {
namespace {

using orvexa::backend::QuotaRedisClient;
using zarvdbquery::Condition;
using zarvsdk::ZarvGroup;
using zarvsdk::ZarvUser;

using Ids = std::vector<unsigned int>;

unsigned int IdOf(const ZarvUser& user) { return user.Uid(); }
unsigned int IdOf(const ZarvGroup& group) { return group.Gid(); }

Condition HasKey(const std::string& key) {
  return Condition::ConditionFactory("prop_key", "=", key);
}

template <class Row>
Condition HasId(const Ids& ids) {
  return Condition::In(Row().IdColumn(), ids);
}

template <class Row, class Accounts>
Condition RowsOf(const Accounts& accounts, const char* key) {
  Ids ids;
  for (const auto& account : accounts) ids.push_back(IdOf(account));
  return HasKey(key) && HasId<Row>(ids);
}

using Settings = QuotaRedisClient::Settings;

constexpr const char* kQuotaKeys[] = {kQuotaLimitKey, kQuotaWarningKey};

// The name under which the cluster keeps a row's value: see quota_client.h.
template <class Row>
std::string SettingName(unsigned int id, const std::string& key) {
  return Row().IdColumn() + "|" + std::to_string(id) + "|" + key;
}

// The rows of this node's copy that hold quotas, by the name of their setting.
template <class Row>
void AddOwnSettings(const AccountDB& db, Settings& own) {
  for (const char* key : kQuotaKeys) {
    for (const Row& row : db.Query<Row>().List(HasKey(key))) {
      own[SettingName<Row>(row.id, key)] = row.prop_val;
    }
  }
}

// The account and the key of a setting's name, if it is a row of the table: of "uid|1026|KEY",
// 1026 and KEY for the users' table.
template <class Row>
std::optional<std::pair<unsigned int, std::string>> RowOf(const std::string& name) {
  const std::string prefix = Row().IdColumn() + "|";
  const size_t bar = name.find('|', prefix.size());
  if (!name.starts_with(prefix) || bar == std::string::npos) return std::nullopt;
  const auto id = ParseNumber<unsigned int>(name.substr(prefix.size(), bar - prefix.size()));
  std::string key = name.substr(bar + 1);
  if (!id || std::ranges::find(kQuotaKeys, key) == std::end(kQuotaKeys)) return std::nullopt;
  return std::pair(*id, std::move(key));
}

// Makes this node's quota rows of one table those of the cluster, and leaves the rest alone.
template <class Row>
void Follow(const AccountDB& db, const Settings& own, const Settings& cluster) {
  for (const auto& [name, value] : own) {
    const auto row = RowOf<Row>(name);
    if (row && !cluster.contains(name)) {
      db.Query<Row>().Delete(HasKey(row->second) && HasId<Row>(Ids{row->first}));
    }
  }
  for (const auto& [name, value] : cluster) {
    const auto row = RowOf<Row>(name);
    const auto mine = own.find(name);
    if (row && (mine == own.end() || mine->second != value)) {
      db.Query<Row>().Replace(Row(row->first, row->second, value));
    }
  }
}

// Brings this node's copy of the settings up to the cluster's, which a setting made on any node
// reaches at once: a node's copy alone would be published over everybody else's. The copy stays as
// it is if the backend does not answer, and the answer says whether it did.
bool FollowCluster(const AccountDB& db) {
  Settings own;
  AddOwnSettings<UserRecord>(db, own);
  AddOwnSettings<GroupRecord>(db, own);
  const std::optional<Settings> cluster =
      QuotaRedisClient().TakeUpSettings(ZARV::ORVEXA_SERVER::ZARVMailNodeCluster::getHostID(), own);
  if (!cluster) return false;
  Follow<UserRecord>(db, own, *cluster);
  Follow<GroupRecord>(db, own, *cluster);
  return true;
}

// The cluster first: if it refuses the value, this node must not be the only one that has it.
void Share(const Settings& settings) {
  if (!QuotaRedisClient().SetSettings(settings)) {
    throw LOG_EXCEPTION(kInternal, "Failed to share the mailbox quota settings with the cluster");
  }
}

void Unshare(const std::vector<std::string>& names) {
  if (!QuotaRedisClient().DeleteSettings(names)) {
    throw LOG_EXCEPTION(kInternal, "Failed to clear the mailbox quota settings of the cluster");
  }
}

template <class Row, class Accounts>
std::vector<std::string> SettingNames(const Accounts& accounts, const char* key) {
  std::vector<std::string> names;
  for (const auto& account : accounts) names.push_back(SettingName<Row>(IdOf(account), key));
  return names;
}

template <class Row, class Accounts>
void Set(const AccountDB& db, const Accounts& accounts, const char* key, unsigned long long bytes) {
  Settings settings;
  for (const std::string& name : SettingNames<Row>(accounts, key)) {
    settings[name] = std::to_string(bytes);
  }
  Share(settings);
  for (const auto& account : accounts) {
    db.Query<Row>().Replace(Row(IdOf(account), key, std::to_string(bytes)));
  }
}

template <class Row, class Accounts>
std::vector<Row> List(const AccountDB& db, const Accounts& accounts, const char* key) {
  if (accounts.empty()) return {};
  return db.Query<Row>().List(RowsOf<Row>(accounts, key));
}

template <class Row, class Accounts>
void Clear(const AccountDB& db, const Accounts& accounts, const char* key) {
  Unshare(SettingNames<Row>(accounts, key));
  db.Query<Row>().Delete(RowsOf<Row>(accounts, key));
}

// The ids that have rows but are not among the `existing`, and the settings of the cluster that
// those rows hold.
template <class Row>
Ids VanishedIds(const AccountDB& db, const Ids& existing, std::vector<std::string>& settings) {
  if (existing.empty()) {
    throw LOG_EXCEPTION(
        kInternal, "Failed to refresh account_db: existing_" + Row().IdColumn() + "s is empty");
  }
  const std::unordered_set<unsigned int> known(existing.begin(), existing.end());
  Ids vanished;
  for (const Row& row : db.Query<Row>().List(Condition::Null())) {
    if (known.contains(row.id)) continue;
    vanished.push_back(row.id);
    if (std::ranges::find(kQuotaKeys, row.prop_key) != std::end(kQuotaKeys)) {
      settings.push_back(SettingName<Row>(row.id, row.prop_key));
    }
  }
  return vanished;
}

// Answers from users that are listed already. Asking the name service reads its whole passwd file,
// and doing that for each row would be quadratic.
class UserIndex {
 public:
  explicit UserIndex(const std::map<std::string, ZarvUser>& users) : users_(users) {
    for (const auto& [lower_case_name, user] : users) {
      by_uid_.emplace(user.Uid(), &user);
      by_primary_group_[user.Gid()].push_back(user.RealName());
    }
  }

  // Of any user, listed or not. Of several with one uid, the name service says which counts.
  std::string RealName(uid_t uid) const {
    return by_uid_.count(uid) == 1 ? by_uid_.find(uid)->second->RealName()
                                   : ZarvUser(uid).RealName();
  }

  // The real names of the listed users in a group.
  std::vector<std::string> Members(gid_t gid) const {
    const auto primary = by_primary_group_.find(gid);
    std::vector<std::string> names;
    if (primary != by_primary_group_.end()) names = primary->second;
    for (const std::string& member : ZarvGroup(gid).Members(false)) {
      std::string name = conf::GetUserRealNameFromMap(member, users_);
      if (!name.empty()) names.push_back(std::move(name));
    }
    return names;
  }

 private:
  const std::map<std::string, ZarvUser>& users_;
  std::unordered_multimap<uid_t, const ZarvUser*> by_uid_;
  std::unordered_map<gid_t, std::vector<std::string>> by_primary_group_;
};

unsigned long long OwnOrSystemValue(const std::string& own,
                                    unsigned long long ImapPop3Conf::*system_value) {
  if (!own.empty()) return utils::ToULL(own);
  ImapPop3Conf settings;
  if (settings.LoadSettings() < 0) throw LOG_EXCEPTION(kLoadImapPop3Settings, "");
  return settings.mailbox_enable_system_quota ? settings.*system_value : 0;
}

}  // namespace

MailboxQuota::MailboxQuota() : db_(db_query::provider::Get<AccountDB>(kAccountDBPath)) {
  if (!FollowCluster(db_)) {
    MAILLOG(LOG_WARNING, "The mailbox quotas of the other nodes are not known: no backend");
  }
}

void MailboxQuota::SetUserQuotaLimit(const Users& users, unsigned long long bytes) {
  Set<UserRecord>(db_, users, kQuotaLimitKey, bytes);
}

void MailboxQuota::SetUserQuotaWarning(const Users& users, unsigned long long bytes) {
  Set<UserRecord>(db_, users, kQuotaWarningKey, bytes);
}

void MailboxQuota::SetGroupQuotaLimit(const Groups& groups, unsigned long long bytes) {
  Set<GroupRecord>(db_, groups, kQuotaLimitKey, bytes);
}

void MailboxQuota::SetGroupQuotaWarning(const Groups& groups, unsigned long long bytes) {
  Set<GroupRecord>(db_, groups, kQuotaWarningKey, bytes);
}

std::vector<UserRecord> MailboxQuota::ListUserQuotaLimit(const Users& users) const {
  return List<UserRecord>(db_, users, kQuotaLimitKey);
}

std::vector<UserRecord> MailboxQuota::ListUserQuotaWarning(const Users& users) const {
  return List<UserRecord>(db_, users, kQuotaWarningKey);
}

std::vector<GroupRecord> MailboxQuota::ListGroupQuotaLimit(const Groups& groups) const {
  return List<GroupRecord>(db_, groups, kQuotaLimitKey);
}

std::vector<GroupRecord> MailboxQuota::ListGroupQuotaWarning(const Groups& groups) const {
  return List<GroupRecord>(db_, groups, kQuotaWarningKey);
}

void MailboxQuota::ClearUserQuotaLimit(const Users& users) {
  Clear<UserRecord>(db_, users, kQuotaLimitKey);
}

void MailboxQuota::ClearUserQuotaWarning(const Users& users) {
  Clear<UserRecord>(db_, users, kQuotaWarningKey);
}

void MailboxQuota::ClearGroupQuotaLimit(const Groups& groups) {
  Clear<GroupRecord>(db_, groups, kQuotaLimitKey);
}

void MailboxQuota::ClearGroupQuotaWarning(const Groups& groups) {
  Clear<GroupRecord>(db_, groups, kQuotaWarningKey);
}

std::map<std::string, MailboxQuota::ResultByteInfo> MailboxQuota::DumpResultByteInfo(
    const std::string& key, const std::map<std::string, ZarvUser>& users) const {
  const UserIndex index(users);
  std::map<std::string, ResultByteInfo> resolved;
  for (const GroupRecord& row : db_.Query<GroupRecord>().List(HasKey(key))) {
    const ResultByteInfo info{utils::ToULL(row.prop_val), row.prop_val, "group"};
    for (const std::string& name : index.Members(row.id)) {
      ResultByteInfo& largest = resolved.try_emplace(name, info).first->second;
      if (largest.bytes < info.bytes) largest = info;
    }
  }
  for (const UserRecord& row : db_.Query<UserRecord>().List(HasKey(key))) {
    resolved[index.RealName(row.id)] = {utils::ToULL(row.prop_val), row.prop_val, "user"};
  }
  return resolved;
}

void MailboxQuota::GenerateUserConf() {
  zarvsdk::RunAsOrvexaServer("Generate per-user mailbox quota conf", [this] {
    // What another node set since this object was made is published too.
    if (!FollowCluster(db_)) {
      throw LOG_EXCEPTION(kInternal, "Failed to read the mailbox quotas of the cluster");
    }
    // Resolve first: one bad row must not leave every user without a quota.
    const auto users = conf::SmtpExt().EnumLowerCaseNameToUserMap();
    const auto limits = DumpResultByteInfo(kQuotaLimitKey, users);
    const auto warnings = DumpResultByteInfo(kQuotaWarningKey, users);

    QuotaRedisClient backend;
    if (!backend.DeleteAllUserdbAttr()) {
      throw LOG_EXCEPTION(kInternal, "Failed to delete all userdb attributes.");
    }
    for (const auto& [name, limit] : limits) {
      if (limit.bytes != 0 && !backend.SetUserdbQuotaLimit(name, limit.bytes)) {
        throw LOG_EXCEPTION(kInternal, "Failed to set the quota limit of " + name);
      }
    }
    for (const auto& [name, warning] : warnings) {
      if (!backend.SetUserdbQuotaWarning(name, warning.bytes)) {
        throw LOG_EXCEPTION(kInternal, "Failed to set the quota warning of " + name);
      }
    }
  });
}

void MailboxQuota::Refresh() {
  const conf::SmtpExt smtp;
  std::vector<std::string> settings;
  const Ids uids = VanishedIds<UserRecord>(db_, smtp.EnumUserUids(), settings);
  const Ids gids = VanishedIds<GroupRecord>(db_, smtp.EnumGroupGids(), settings);
  Unshare(settings);
  db_.Query<UserRecord>().Delete(HasId<UserRecord>(uids));
  db_.Query<GroupRecord>().Delete(HasId<GroupRecord>(gids));
  GenerateUserConf();
}

unsigned long long GetResultUserQuotaLimit(const std::string& user_name) {
  return OwnOrSystemValue(QuotaRedisClient().GetUserdbQuotaLimit(user_name),
                          &ImapPop3Conf::mailbox_system_quota);
}

unsigned long long GetResultUserQuotaWarning(const std::string& user_name) {
  return OwnOrSystemValue(QuotaRedisClient().GetUserdbQuotaWarning(user_name),
                          &ImapPop3Conf::mailbox_system_quota_warning);
}

}  // namespace zarvtarnwell::account
