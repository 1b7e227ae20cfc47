// Adding, renaming and deleting aliases and members.
//
// A "+" in front of a column keeps SQLite from searching by that column's index, which would lead
// through a whole domain or all members of a type for every single statement.

#include <zarvtarnwell/core/utils/text.h>

#include "policy/alias/internal.h"

using namespace zarvtarnwell;

// Stores what `work` puts into a batch.
template <class Work>
int Alias::Write(Work work) {
  // The first write creates the change record and later ones share it, until save() moves it out
  // to push it. Without a database none is created, and Locked() below reports the failure.
  if (!change_ && db_) {
    auto change = std::make_unique<SentChange>(kAliasPushKey, db_path_);
    if (!*change) return -1;
    // Kept only once it proved good, so after a failure the next call tries again with a new one.
    change_ = std::move(change);
  }
  // The batch is made and committed while the lock is held. What Commit() returns decides in
  // Locked() whether the database must be replaced.
  const Outcome outcome = Locked([&] {
    Batch batch(*db_, ChangeCheck());
    work(batch);
    return batch.Commit();
  });
  if (outcome == Outcome::kDone) return 0;
  // The object is still good after a regeneration, but the change is not in the new file.
  error_ = outcome == Outcome::kRegenerated ? 0 : -1;
  return -1;
}

int Alias::addMember(const DomainAlias& alias, const std::list<MemberInfo>& members) {
  // A name that is not UTF-8 commits an empty batch: nothing is added, yet the call can return 0.
  // A name refused by AcceptAliasName gives -1.
  if (!checkValidUtf8(alias.alias)) return Write([](Batch&) {});
  if (!AcceptAliasName(alias.alias)) return -1;
  // Before the lock is taken: the name service may be slow.
  MemberAdmission admission;
  std::vector<MemberInfo> rows;
  for (const MemberInfo& member : members) {
    if (std::optional<MemberInfo> row = admission.Admit(member)) rows.push_back(std::move(*row));
  }
  // A refused or unknown member is merely left out. If the name service did not answer, nothing at
  // all is written, as the list would lack users who may exist.
  if (!admission.complete()) return -1;
  // The unique index is the check for a member that is there already; unlike a query beforehand,
  // it cannot be overtaken by another process.
  return Write([&](Batch& batch) {
    for (const MemberInfo& row : rows) {
      batch.Run(
          "INSERT OR IGNORE INTO alias_info_table (alias, member, type, domain_idx) "
          "VALUES (?, ?, ?, ?)",
          alias.alias, row.member, row.type, alias.domain_idx);
    }
  });
}

int Alias::addMembers(const MembersByAlias& aliases, const int& domain_idx) {
  if (!RequireLoaded()) return -1;
  // Holds views into domain_aliases_, which must not change while this set is in use. Only names
  // of the same domain count, so another domain may have the same alias.
  std::set<std::string_view> existing;
  for (const DomainAlias& alias : domain_aliases_) {
    if (alias.domain_idx == domain_idx) existing.insert(alias.alias);
  }
  MemberAdmission admission;
  // The names are views of the keys in `aliases`, which outlives the write.
  std::vector<std::pair<std::string_view, MemberInfo>> rows;
  for (const auto& [name, members] : aliases) {
    // An alias that exists is skipped whole, not merged: with "sales" loaded, an entry "sales: jo"
    // does not add jo. Skipped names do not make the call fail.
    if (!checkValidUtf8(name) || existing.contains(name) || !AcceptAliasName(name)) continue;
    for (const MemberInfo& member : members) {
      if (auto row = admission.Admit(member)) rows.emplace_back(name, std::move(*row));
    }
  }
  if (!admission.complete()) return -1;
  return Write([&](Batch& batch) {
    for (const auto& [name, row] : rows) {
      batch.Run(
          "INSERT INTO alias_info_table (alias, member, type, domain_idx) VALUES (?, ?, ?, ?)",
          name, row.member, row.type, domain_idx);
    }
  });
}

int Alias::delMember(const DomainAlias& alias, const std::list<MemberInfo>& members) {
  return Write([&](Batch& batch) {
    for (const MemberInfo& member : members) {
      // The name must be spelled as it is stored, since it is not resolved here as addMember does.
      // An alias exists only through its rows, so deleting its last member deletes the alias too.
      batch.Run(
          "DELETE FROM alias_info_table "
          "WHERE alias = ? AND member = ? AND type = ? AND domain_idx = ?",
          alias.alias, member.member, member.type, alias.domain_idx);
    }
  });
}

int Alias::changeAliasName(const DomainAlias& alias, const std::string& new_name) {
  if (!checkValidUtf8(new_name)) {
    MAILLOG_ERR("Cannot rename alias [%s]: the new name is not UTF-8", alias.alias.c_str());
    return -1;
  }
  if (!AcceptAliasName(new_name)) return -1;
  return Write([&](Batch& batch) {
    // Both updates share a batch, so that members and references move together. Renaming "sales"
    // to "info" turns the row (sales, jo) into (info, jo), and then (all, sales) into (all, info).
    batch.Run("UPDATE alias_info_table SET alias = ? WHERE alias = ? AND +domain_idx = ?", new_name,
              alias.alias, alias.domain_idx);
    // The type is compared because a user may have the same name as the alias, and that row must
    // stay.
    batch.Run(
        "UPDATE alias_info_table SET member = ? WHERE member = ? AND +type = ? AND +domain_idx = ?",
        new_name, alias.alias, kMemberAlias, alias.domain_idx);
  });
}

int Alias::delAlias(const std::list<DomainAlias>& aliases) {
  return Write([&](Batch& batch) {
    for (const DomainAlias& alias : aliases) {
      batch.Run("DELETE FROM alias_info_table WHERE alias = ? AND +domain_idx = ?", alias.alias,
                alias.domain_idx);
      // Other aliases of the domain may list this one, and would otherwise keep a member that is
      // gone. One that had no other member disappears with it.
      batch.Run("DELETE FROM alias_info_table WHERE member = ? AND +type = ? AND +domain_idx = ?",
                alias.alias, kMemberAlias, alias.domain_idx);
    }
  });
}

int Alias::delMemberByType(const std::list<std::string>& names, MemberType type) {
  return Write([&](Batch& batch) {
    for (const std::string& name : names) {
      // No domain is given, so the name goes from the aliases of every domain, the system's
      // included.
      batch.Run("DELETE FROM alias_info_table WHERE member = ? AND +type = ?", name, type);
    }
  });
}

int Alias::delDomainAlias(const int& domain_idx) {
  std::list<DomainAlias> aliases;
  getDomainAliasList(domain_idx, aliases);
  // Without a load the list above is empty, and delAlias would report success for deleting
  // nothing. Hence the check comes first.
  if (!RequireLoaded() || delAlias(aliases) < 0) {
    MAILLOG_ERR("Delete domain alias fail");
    return -1;
  }
  return 0;
}

int Alias::delDomainUserMember(const int& domain_idx, const std::list<std::string>& names) {
  return _delDomainMemberImp(domain_idx, names, kMemberUser);
}

int Alias::delDomainGroupMember(const int& domain_idx, const std::list<std::string>& names) {
  return _delDomainMemberImp(domain_idx, names, kMemberGroup);
}

int Alias::_delDomainMemberImp(const int& domain_idx, const std::list<std::string>& names,
                               const MemberType& type) {
  if (!RequireLoaded()) return -1;
  std::list<MemberInfo> members;
  for (const std::string& name : names) members.push_back({name, type});
  for (const DomainAlias& alias : domain_aliases_) {
    // Each alias is a write of its own: if the second of three fails, the first stays changed and
    // the third is not tried. System aliases are not in this list, so domain 0 matches nothing.
    if (alias.domain_idx == domain_idx && delMember(alias, members) < 0) {
      MAILLOG_ERR("Failed to delMember, alias: [%s]", alias.alias.c_str());
      return -1;
    }
  }
  return 0;
}

int Alias::scrubPipeExtaddr() {
  // Connects by itself, so no load() is needed before. Write() requires an open connection.
  if (!db_ || db_->connect() != SQLITE_OK) {
    MAILLOG_ERR("scrubPipeExtaddr: fail to connect alias db");
    return -1;
  }
  return Write([](Batch& batch) {
    // Leading blanks and tabs are ignored, so "  |cmd" is found as well as "|cmd". Rows of users
    // and groups are not touched by this statement.
    batch.Run(
        "DELETE FROM alias_info_table "
        "WHERE type IN (?, ?) AND LTRIM(member, ' ' || CHAR(9)) LIKE '|%'",
        kMemberAlias, kMemberExternal);
    // Here the alias's own name is tested, and its rows go whatever their type.
    batch.Run("DELETE FROM alias_info_table WHERE LTRIM(alias, ' ' || CHAR(9)) LIKE '|%'");
  });
}
