// Importing and exporting files in the form of aliases(5).

#include <zarvtarnwell/conf/account_name.h>
#include <zarvtarnwell/conf/smtp.h>
#include <zarvtarnwell/core/utils/text.h>
#include <zarvtarnwell/platform/os/file.h>

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "policy/alias/internal.h"
#include "policy/delivery_target.h"

using namespace zarvtarnwell;

namespace {

// The system's own, which no domain may take over.
bool IsReservedName(const std::string& name) {
  return std::ranges::any_of(
      std::initializer_list<const char*>{"postmaster", "mailer-daemon", "root"},
      [&](const char* reserved) { return strcasecmp(name.c_str(), reserved) == 0; });
}

// The first lines of every export, which stand whatever a domain holds.
constexpr std::pair<const char*, const char*> kSystemAliases[] = {{"MAILER-DAEMON", "postmaster"},
                                                                  {"postmaster", "root"}};

// Every member without an "@" is a user at this stage.
Alias::MembersByAlias ParseAliases(std::string_view content, const std::string& path) {
  Alias::MembersByAlias aliases;
  for (std::string line : WholeLines(content, path)) {
    line = std::string(TrimSpace(line));
    std::erase_if(line, [](char c) { return c == ' ' || c == '\t'; });
    const size_t colon = line.find(':');
    if (line.starts_with('#') || colon == std::string::npos) continue;
    const std::string name = line.substr(0, colon);
    if (IsReservedName(name)) continue;

    std::list<MemberInfo>& members = aliases[name];
    members.clear();
    for (std::string& member : StringSplit(line.c_str() + colon + 1, ",")) {
      const MemberType type = member.find('@') != std::string::npos ? kMemberExternal : kMemberUser;
      members.push_back({std::move(member), type});
    }
  }
  return aliases;
}

// A user's name as one word to Postfix, even if it holds a blank.
std::string QuoteIfNeeded(std::string name) {
  if (IsSingleAddress(name)) return name;
  StrReplace(name, "\\", "\\\\");
  StrReplace(name, "\"", "\\\"");
  return '"' + name + '"';
}

// The right-hand side of an alias's line. Members are checked once more: the database may come from
// an older version, and the users of a group were never checked at all.
std::string JoinRecipients(std::list<MemberInfo> members, const std::string& account_type) {
  std::map<std::string, std::string> spelling_by_name;
  for (MemberInfo& member : members) {
    const bool is_user = member.type == kMemberUser;
    if (is_user) member.member = StripAccountName(member.member, account_type);
    if (!AcceptMember(member)) continue;
    spelling_by_name[member.member] = is_user ? QuoteIfNeeded(member.member) : member.member;
  }
  std::string joined;
  for (const auto& [name, spelling] : spelling_by_name) {
    joined.append(joined.empty() ? "" : ", ").append(spelling);
  }
  return joined;
}

}  // namespace

int Alias::ImportAlias(const std::string& path, const int& domain_idx) {
  const std::optional<std::string> content = ReadRegularFile(path, Links::kFollow);
  if (!content) {
    MAILLOG_ERR("open file %s fail, %s", path.c_str(), strerror(errno));
    return -1;
  }
  MembersByAlias aliases = ParseAliases(*content, path);

  std::set<std::string_view> alias_names;
  for (const auto& [name, members] : aliases) {
    if (!members.empty()) alias_names.insert(name);
  }
  for (const DomainAlias& loaded : domain_aliases_) {
    if (loaded.domain_idx == domain_idx) alias_names.insert(loaded.alias);
  }
  SmtpConf settings;
  const bool has_full_names = settings.LoadSettings() >= 0 && settings.account_type != "local";
  for (auto& [name, members] : aliases) {
    for (MemberInfo& member : members) {
      if (member.type != kMemberUser) continue;
      if (alias_names.contains(member.member)) {
        member.type = kMemberAlias;
      } else if (has_full_names) {
        member.member = getFullUsername(settings, member.member, /*real=*/false);
      }
    }
  }

  if (addMembers(aliases, domain_idx) < 0) {
    MAILLOG_ERR("Import alias into domain[%d] fail", domain_idx);
    return -1;
  }
  return 0;
}

int Alias::ExportAlias(const std::string& path, const int& domain_idx) {
  if (!RequireLoaded()) return -1;
  TableExport table(path);
  if (!table.opened()) return -1;

  // One query for the whole domain, so that the file shows a single state of the database.
  std::vector<std::pair<std::string, MemberInfo>> rows;
  const auto row_of = [](const Statement& row) {
    return std::pair(row.Text(2), MemberInfo{row.Text(0), static_cast<MemberType>(row.Int(1))});
  };
  std::list<DomainAlias> aliases;
  getDomainAliasList(domain_idx, aliases);
  if (Select(rows, row_of, "SELECT member, type, alias FROM alias_info_table WHERE domain_idx = ?",
             domain_idx) != Outcome::kDone) {
    MAILLOG(LOG_ALERT, "load alias: %s member list fail",
            aliases.empty() ? "" : aliases.front().alias.c_str());
    return -1;
  }
  std::unordered_map<std::string, std::list<MemberInfo>> members_by_alias;
  for (auto& [name, member] : rows) members_by_alias[name].push_back(std::move(member));

  std::unordered_set<std::string> system_keys;
  for (const auto& [name, recipient] : kSystemAliases) {
    table.AddLine(std::string(name) + ": " + recipient);
    system_keys.insert(PostfixTable::FoldedKey(name));
  }
  // Postfix would find only the first of two names that differ in case alone ("Sales", "sales"):
  // they share one line, under the first name, with the members of all.
  std::vector<std::pair<std::string, std::list<MemberInfo>>> entries;
  std::unordered_map<std::string, size_t> entry_of_key;
  for (const auto& [domain, name] : aliases) {
    const auto stored = members_by_alias.find(name);
    if (stored == members_by_alias.end() || !AcceptAliasName(name)) continue;
    if (system_keys.contains(PostfixTable::FoldedKey(name))) {
      MAILLOG(LOG_ALERT, "Cannot export alias [%s]: the system's own", name.c_str());
      continue;
    }
    const auto [entry, added] =
        entry_of_key.try_emplace(PostfixTable::FoldedKey(name), entries.size());
    if (added) entries.emplace_back(name, std::list<MemberInfo>());
    std::list<MemberInfo>& members = entries[entry->second].second;
    members.insert(members.end(), stored->second.begin(), stored->second.end());
  }

  GroupExpander groups;
  for (const auto& [name, members] : entries) {
    const std::string account_type = _getAccountType();
    const std::string recipients = JoinRecipients(groups.Expand(members), account_type);
    if (account_type.empty() || !groups.complete()) {
      MAILLOG(LOG_DEBUG, "Get local member fail, alias member list will be empty");
      MAILLOG(LOG_ALERT, "join %s member list fail", name.c_str());
      return -1;
    }
    if (recipients.empty()) {
      MAILLOG(LOG_ALERT, "join %s member list fail", name.c_str());
    } else {
      table.AddLine(name + ": " + recipients);
    }
  }
  return table.Commit();
}
