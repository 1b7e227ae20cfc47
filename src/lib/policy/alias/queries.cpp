// The members of aliases, as they are stored.

#include "policy/alias/internal.h"

using namespace zarvtarnwell;

namespace {

// With the pattern of an empty keyword this matches every member.
constexpr char kPageRows[] =
    " FROM alias_info_table WHERE alias = ? AND domain_idx = ? AND type = ? AND member LIKE ?";

// Relies on the column order: each query that uses it must select the member first and the type
// second.
MemberInfo MemberOf(const Statement& row) {
  return {row.Text(0), static_cast<MemberType>(row.Int(1))};
}

std::string NameOf(const Statement& row) { return row.Text(0); }

}  // namespace

int Alias::checkMemberExist(const DomainAlias& alias, const MemberInfo& member) {
  bool exists = false;
  const Outcome outcome = Locked([&] {
    Statement row(*db_,
                  "SELECT 1 FROM alias_info_table "
                  "WHERE alias = ? AND member = ? AND type = ? AND domain_idx = ?",
                  alias.alias, member.member, member.type, alias.domain_idx);
    exists = row.Next();
    if (!row.ok()) {
      MAILLOG_ERR("%s in checkMemberExist", row.prepared() ? "Execution fail" : "Prepare error");
    }
    return row.code();
  });
  // An answer is 1 or 0 and a failure -1, so the result must not be tested as a plain bool. A
  // regenerated database does not count as a failure here.
  return outcome == Outcome::kFailed ? -1 : exists;
}

int Alias::loadMember(const DomainAlias& alias, std::list<MemberInfo>& members) {
  // Select() appends, so old entries must go first. If the database is regenerated during the
  // query, the list ends up empty.
  members.clear();
  return ResultOf(
      Select(members, MemberOf,
             "SELECT member, type FROM alias_info_table WHERE alias = ? AND domain_idx = ?",
             alias.alias, alias.domain_idx));
}

int Alias::migrateLoadMember(const std::string& alias, std::list<MemberInfo>& members) {
  // No domain is compared, so a member that "sales" has in domains 1 and 2 is listed twice. It
  // goes with migrateLoad(), which reports every alias under domain 1.
  members.clear();
  return ResultOf(Select(members, MemberOf,
                         "SELECT member, type FROM alias_info_table WHERE alias = ?", alias));
}

int Alias::loadMember(const DomainAlias& alias, const MemberType& type, const int& offset,
                      const int& limit, const std::string& keyword,
                      std::vector<MemberInfo>& members) {
  members.clear();
  // The values must follow the order of the placeholders in kPageRows: alias, domain, type,
  // pattern.
  return ResultOf(Select(members, MemberOf,
                         std::string("SELECT member, type") + kPageRows + PageClause(limit, offset),
                         alias.alias, alias.domain_idx, type, Containing(keyword)));
}

int Alias::getMemberCount(const DomainAlias& alias, const MemberType& type,
                          const std::string& keyword) {
  std::vector<int> count;
  // Shares kPageRows with the paged loadMember, so that the total and the pages follow the same
  // filter.
  const Outcome outcome = Select(
      count, [](const Statement& row) { return row.Int(0); },
      std::string("SELECT count(*)") + kPageRows, alias.alias, alias.domain_idx, type,
      Containing(keyword));
  // A count query yields one row even if nothing matches, so front() exists after kDone. After a
  // regeneration the vector is empty again.
  return outcome == Outcome::kDone ? count.front() : ResultOf(outcome);
}

int Alias::enumMemberByType(std::list<std::string>& names, MemberType type) {
  // Covers all domains and names each member once. Unlike loadMember, it adds to what the caller's
  // list already holds.
  return ResultOf(
      Select(names, NameOf, "SELECT DISTINCT member FROM alias_info_table WHERE type = ?", type));
}

// The "+" keeps SQLite from searching through all members of the type.
int Alias::enumAliasByMember(std::list<std::string>& aliases, const MemberInfo& member) {
  // Also appends, across all domains: an alias name that lists the member in two domains appears
  // once.
  return ResultOf(Select(
      aliases, NameOf, "SELECT DISTINCT alias FROM alias_info_table WHERE member = ? AND +type = ?",
      member.member, member.type));
}
