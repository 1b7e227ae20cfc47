// What the files of the alias store share.

#pragma once

#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/platform/os/file_lock.h>
#include <zarvtarnwell/policy/alias.h>

#include "policy/store.h"

namespace zarvtarnwell {

// The key under which the database travels.
inline constexpr char kAliasPushKey[] = "tarnwell_alias_db";

inline constexpr int kSystemDomain = 0;
inline constexpr int kFirstDomain = 1;

// Whether a name may be stored, and whether it may be exported. A refusal is logged.
bool AcceptAliasName(const std::string& name);
bool AcceptMember(const MemberInfo& member);

// Turns members into the rows that are stored for them. It asks the name service once for each
// user, however many aliases list them.
class MemberAdmission {
 public:
  // Nothing if the member must not be stored.
  std::optional<MemberInfo> Admit(const MemberInfo& member);
  // False once a user was left out who may well exist: the name service did not answer.
  bool complete() const { return complete_; }

 private:
  std::map<std::string, std::optional<std::string>> real_names_;
  bool complete_ = true;
};

// Replaces groups by their users. It asks the name service once for each group.
class GroupExpander {
 public:
  std::list<MemberInfo> Expand(const std::list<MemberInfo>& members);

  // False once a group was left out that may well have users: the name service did not answer.
  bool complete() const { return complete_; }

 private:
  std::map<std::string, std::vector<std::string>> users_;
  bool complete_ = true;
};

}  // namespace zarvtarnwell

// Runs `work`, which returns an SQLite result, under the lock. A corrupt database is replaced
// before the lock is given up, so that nobody stores anything in the file that is about to go.
template <class Work>
Alias::Outcome Alias::Locked(Work work) {
  if (!db_ || !db_->isConnect()) {
    MAILLOG_ERR("alias db is not loaded");
    return Outcome::kFailed;
  }
  std::optional<zarvtarnwell::FileLock> lock = _acquireFileLock();
  if (!lock) return Outcome::kFailed;
  const int result = work();
  const int handled = _HandleDBError(result);
  _releaseFileLock(*lock);
  if (result == SQLITE_OK) return Outcome::kDone;
  return handled == SQLITE_OK ? Outcome::kRegenerated : Outcome::kFailed;
}

// Appends to `rows` what `convert` makes of each row. The first column is a name, and never NULL.
template <class Rows, class Convert, class... Values>
Alias::Outcome Alias::Select(Rows& rows, Convert convert, const std::string& sql,
                             const Values&... values) {
  const size_t before = rows.size();
  const Outcome outcome = Locked([&] {
    zarvtarnwell::Statement row(*db_, sql, values...);
    while (row.Next()) {
      if (row.IsNull(0)) {
        MAILLOG_ERR("query fail");
        return SQLITE_MISMATCH;
      }
      rows.push_back(convert(row));
    }
    return zarvtarnwell::Succeeded(row) ? SQLITE_OK : row.code();
  });
  // What was read before the damage is gone with the old file.
  if (outcome == Outcome::kRegenerated) rows.resize(before);
  return outcome;
}
