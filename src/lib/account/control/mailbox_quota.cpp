#include <zarvtarnwell/account/control/mailbox_quota.h>

#include <zarvtarnwell/conf/imap_pop3.h>
#include <zarvtarnwell/conf/smtp_ext.h>
#include <zarvtarnwell/db_query/provider.h>
#include <zarvtarnwell/platform/package/quota_client.h>
#include <zarvtarnwell/platform/package/utils.h>
#include <zarvtarnwell/platform/sdk/run_as.h>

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

template <class Row, class Accounts>
void Set(const AccountDB& db, const Accounts& accounts, const char* key, unsigned long long bytes) {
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
  db.Query<Row>().Delete(RowsOf<Row>(accounts, key));
}

// The ids that have rows but are not among the `existing`.
template <class Row>
Ids VanishedIds(const AccountDB& db, const Ids& existing) {
  if (existing.empty()) {
    throw LOG_EXCEPTION(
        kInternal, "Failed to refresh account_db: existing_" + Row().IdColumn() + "s is empty");
  }
  const std::unordered_set<unsigned int> known(existing.begin(), existing.end());
  Ids vanished;
  for (const Row& row : db.Query<Row>().List(Condition::Null())) {
    if (!known.contains(row.id)) vanished.push_back(row.id);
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

MailboxQuota::MailboxQuota() : db_(db_query::provider::Get<AccountDB>(kAccountDBPath)) {}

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
  const Ids uids = VanishedIds<UserRecord>(db_, smtp.EnumUserUids());
  const Ids gids = VanishedIds<GroupRecord>(db_, smtp.EnumGroupGids());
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
