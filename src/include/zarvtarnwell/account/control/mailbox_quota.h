// Mailbox quotas: a limit and a warning threshold, in bytes, for users and groups.
//
//   MailboxQuota quota;
//   quota.SetGroupQuotaLimit({ZarvGroup("staff")}, 5ULL << 30);
//   quota.GenerateUserConf();
//
// What was set is the cluster's: it goes to the quota backend as it is set, and each node keeps a
// copy in its account database, which a MailboxQuota brings up to the cluster's as it is made and
// again as it publishes. So a value set on any node is listed on every node, and no node's publish
// takes away another's. The mail service sees only what GenerateUserConf last made of them in the
// quota backend. Failures are thrown, as LogException unless said otherwise.

#pragma once

#include <zarvtarnwell/account/account_db.h>
#include <zarvtarnwell/platform/sdk/user.h>

#include <map>
#include <string>
#include <vector>

namespace zarvtarnwell::account {

// The properties that hold the values, as decimal numbers.
inline constexpr char kQuotaLimitKey[] = "mailbox_quota_limit_byte";
inline constexpr char kQuotaWarningKey[] = "mailbox_quota_warning_byte";

class MailboxQuota {
 public:
  using Users = std::vector<zarvsdk::ZarvUser>;
  using Groups = std::vector<zarvsdk::ZarvGroup>;

  // The value that applies to a user, and where it came from.
  struct ResultByteInfo {
    unsigned long long bytes = 0;
    std::string storedText;
    std::string source;  // "user" or "group"
  };

  // Opens the account database (see db_query::provider::Get) and brings its copy up to the
  // cluster's. The first time that a node does so, what its copy holds and the cluster lacks is
  // added to the cluster's. Without a backend the copy stays as it is, with a warning in the log.
  MailboxQuota();

  // Each stores a value for the accounts: first in the backend, all at once, then in this node's
  // copy for one account after the other; those before a failure keep it. kInternal if the backend
  // does not take it, with nothing stored.
  void SetUserQuotaLimit(const Users& users, unsigned long long bytes);
  void SetUserQuotaWarning(const Users& users, unsigned long long bytes);
  void SetGroupQuotaLimit(const Groups& groups, unsigned long long bytes);
  void SetGroupQuotaWarning(const Groups& groups, unsigned long long bytes);

  // The rows of those accounts that have a value of their own, in no particular order.
  std::vector<UserRecord> ListUserQuotaLimit(const Users& users) const;
  std::vector<UserRecord> ListUserQuotaWarning(const Users& users) const;
  std::vector<GroupRecord> ListGroupQuotaLimit(const Groups& groups) const;
  std::vector<GroupRecord> ListGroupQuotaWarning(const Groups& groups) const;

  // Each takes the value from all of the accounts at once, first in the backend (kInternal if it
  // does not answer, with nothing taken) and then in this node's copy.
  void ClearUserQuotaLimit(const Users& users);
  void ClearUserQuotaWarning(const Users& users);
  void ClearGroupQuotaLimit(const Groups& groups);
  void ClearGroupQuotaWarning(const Groups& groups);

  // What one of the two keys comes to for each user, by real name: the user's own value, even 0,
  // or else the largest among the user's groups. A group's value reaches only the `users` (see
  // SmtpExt::EnumLowerCaseNameToUserMap). Throws for a row whose account is gone, and
  // std::invalid_argument for one whose value is no number.
  std::map<std::string, ResultByteInfo> DumpResultByteInfo(
      const std::string& key, const std::map<std::string, zarvsdk::ZarvUser>& users) const;

  // Replaces all values in the quota backend by what the cluster's settings come to, which it first
  // brings this node's copy up to (kInternal if it cannot). A limit of 0 is left out, so that the
  // system's applies. The backend is not touched unless every row can be
  // resolved; if it fails itself (kInternal), some users lack their values until the next run.
  void GenerateUserConf();

  // Deletes every property of the accounts that are gone or not of the configured type, from the
  // cluster's settings too, then calls GenerateUserConf. Finding no user or no group at all is
  // taken for a failure of the name service (kInternal), and deletes nothing.
  void Refresh();

 private:
  AccountDB db_;
};

// The value that applies to a user, by real name: the backend's, else the system's if that is
// enabled, else 0 for none. Throws std::runtime_error if the backend cannot be asked.
unsigned long long GetResultUserQuotaLimit(const std::string& user_name);
unsigned long long GetResultUserQuotaWarning(const std::string& user_name);

}  // namespace zarvtarnwell::account
