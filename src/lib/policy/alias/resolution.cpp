// From an alias to its recipients.

#include <zarvtarnwell/conf/account_name.h>
#include <zarvtarnwell/conf/smtp.h>
#include <zarvtarnwell/platform/os/error.h>
#include <zarvtarnwell/platform/os/user.h>
#include <zarvtarnwell/platform/package/account_type.h>

#include "policy/alias/internal.h"

using namespace zarvtarnwell;

// Keeps the order of the list and puts the users of a group where the group stood; other members
// pass through unchanged. Duplicates stay, so a user named directly and through a group comes out
// twice.
std::list<MemberInfo> GroupExpander::Expand(const std::list<MemberInfo>& members) {
  std::list<MemberInfo> expanded;
  for (const MemberInfo& member : members) {
    if (member.type != kMemberGroup) {
      expanded.push_back(member);
      continue;
    }
    // users_ remembers the answer per group, so a group that comes up again is not looked up
    // again, even if its first lookup failed. A group that does not exist leaves complete_ as it
    // was; another error clears it for good, and SwitchRootAlias then stops before it deletes
    // anything.
    const auto [group, is_new] = users_.try_emplace(member.member);
    if (is_new && ZARVGroupListMember(member.member, group->second) < 0) {
      complete_ &= WLIBCErrGet() == kErrNoSuchGroup;
      MAILLOG_ERR("group[%s] get fail", member.member.c_str());
    }
    for (const std::string& user : group->second) expanded.push_back({user, kMemberUser});
  }
  return expanded;
}

std::string StripAccountName(const std::string& name, const std::string& account_type) {
  return ParseShortUsername(name, ConvertAuthType(account_type));
}

// Users, including those that Expand took from groups, are cut to their short names; other members
// keep their text. An empty account type fails before names is touched.
int ExpandAliasMembers(const std::list<MemberInfo>& members, std::list<std::string>& names,
                       const std::string& account_type) {
  if (account_type.empty()) {
    MAILLOG_ERR("Auth type is empty");
    return -1;
  }
  for (const auto& [name, type] : GroupExpander().Expand(members)) {
    names.push_back(type == kMemberUser ? StripAccountName(name, account_type) : name);
  }
  // unique() drops only neighbouring duplicates, hence the sort first. Both work on the whole
  // list, including what the caller had in it.
  names.sort();
  names.unique();
  return 0;
}

// Fills a map from domain to alias to members. A failure halfway leaves the rows read so far in
// the map, and clearing them is up to the caller.
int Alias::getAliasMember(std::map<int, MembersByAlias>& aliases) {
  std::optional<Statement> row;
  if (db_) row.emplace(*db_, "SELECT alias, member, type, domain_idx FROM alias_info_table");
  if (!row || !row->prepared()) {
    MAILLOG_ERR("Fail to prepare db when create cache");
    return -1;
  }
  while (row->Next()) {
    if (row->IsNull(0) || row->IsNull(1)) {
      MAILLOG_ERR("Create alias cache fail since alias or member is null");
      return -1;
    }
    aliases[row->Int(3)][row->Text(0)].push_back(
        {row->Text(1), static_cast<MemberType>(row->Int(2))});
  }
  // Next() also ends the loop on an error, so without this check a broken read would pass for a
  // short table.
  if (!row->ok()) {
    MAILLOG_ERR("Fail to get cache record");
    return -1;
  }
  return 0;
}

// The cache holds the aliases as they are stored, and each is broken down when it is asked for.
// Broken down in advance, a chain of nested aliases would take the square of its length.
int Alias::_initBreakDownAliasCache() {
  // An empty cache counts as not loaded, which is why a failed load has to clear it: a partial one
  // would be taken for complete by the next call.
  if (!cache_.empty()) return 0;
  if (getAliasMember(cache_) < 0) {
    cache_.clear();
    MAILLOG_ERR("Get all alias fail");
    return -1;
  }
  return 0;
}

// Depth first, on a stack of its own: the depth is whatever an imported file says.
void Alias::_calculateAlias(const MembersByAlias& aliases, const std::string& name,
                            std::list<MemberInfo>& members, std::set<std::string>& visited) {
  std::vector<const MemberInfo*> pending;
  const auto enter = [&](const std::string& nested) {
    const auto found = aliases.find(nested);
    // Entering an alias once ends cycles such as a -> b -> a. An alias without rows adds nothing.
    if (!visited.insert(nested).second || found == aliases.end()) return;
    // Pushed in reverse, as the stack gives back the last one first: stored x, y is pushed y, x
    // and handled x, y.
    for (auto member = found->second.rbegin(); member != found->second.rend(); ++member) {
      pending.push_back(&*member);
    }
  };
  enter(name);
  while (!pending.empty()) {
    // The reference is to the element in the map, not to the stack slot, so it outlives pop_back()
    // and the pushes in enter().
    const MemberInfo& member = *pending.back();
    pending.pop_back();
    if (member.type == kMemberAlias) {
      enter(member.member);
    } else {
      members.push_back(member);
    }
  }
}

// Appends the users, groups and external addresses that an alias stands for.
int Alias::BreakDown(const DomainAlias& alias, std::list<MemberInfo>& members) {
  if (_initBreakDownAliasCache() < 0) {
    MAILLOG_ERR("Get break down alias list fail");
    return -1;
  }
  // Nested names are looked up in the same domain. An unknown domain or alias is no error and
  // appends nothing.
  if (const auto domain = cache_.find(alias.domain_idx); domain != cache_.end()) {
    std::set<std::string> visited;
    _calculateAlias(domain->second, alias.alias, members, visited);
  }
  return 0;
}

// A failed load returns an empty type, which ExpandAliasMembers turns into an error; the next call
// tries to load again.
std::string Alias::_getAccountType() {
  if (account_type_.empty()) {
    SmtpConf settings;
    if (settings.LoadSettings() < 0) {
      MAILLOG(LOG_DEBUG, "load smtp setting fail");
    } else {
      account_type_ = settings.account_type;
    }
  }
  return account_type_;
}

int Alias::getWithoutAliasList(const DomainAlias& alias, std::list<std::string>& recipients) {
  recipients.clear();
  std::list<MemberInfo> members;
  if (BreakDown(alias, members) < 0) return -1;
  if (ExpandAliasMembers(members, recipients, _getAccountType()) < 0) {
    MAILLOG_ERR("Get local user member fail");
    return -1;
  }
  return 0;
}
