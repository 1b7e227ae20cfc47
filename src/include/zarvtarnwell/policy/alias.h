// Mail aliases: names that stand for users, groups, other aliases and external addresses.
//
//   Alias aliases(zarvtarnwell::kAliasDb);
//   if (aliases.load() < 0 || aliases.addMember({1, "sales"}, {{"ann", kMemberUser}}) < 0) ...
//   return aliases.save();

#pragma once

#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class DBHandler;

namespace zarvtarnwell {

class FileLock;
class SentChange;

inline constexpr char kAliasDb[] = "/var/packages/Orvexa-Server/etc/alias.db";

}  // namespace zarvtarnwell

enum MemberType : int {
  kMemberUser = 0,
  kMemberGroup = 1,
  kMemberAlias = 2,  // of the same domain
  kMemberExternal = 3,
};

struct DomainAlias {
  int domain_idx = 0;  // the id of a mail domain, or 0 for a system alias
  std::string alias;
};

struct MemberInfo {
  std::string member;
  MemberType type = kMemberUser;
};

// Results are 0, or -1 with a log line, unless said otherwise. Every operation on the database
// needs load() first. Each is atomic among processes; a sequence of them is not.
//
// A database that turns out to be corrupt is kept aside and replaced by a new one. A query then
// succeeds and finds nothing; a change or an export fails. In a cluster the new one is a stand-in
// until another node's copy arrives, and save() does not send it.
//
// In a cluster in normal operation, the first change takes the database for the whole cluster until
// save() or the end of the object, once this node's copy holds every change sent by the others (a
// few seconds are waited for one on its way); a change that cannot have that fails, and nothing
// else changes the aliases meanwhile.
//
// Postfix delivers to whatever an alias names, so nothing is stored or exported that it would take
// as a command, a file, an ":include:" or more than one name. An alias name is local: one with "@"
// or "%" postalias would drop. Names that Postfix does not tell apart, case folded in full
// ("STRASSE", "Straße"), share one entry of the exported file.
class Alias {
 public:
  using MembersByAlias = std::map<std::string, std::list<MemberInfo>>;

  // Opens nothing. A missing database will begin with the system alias "root", whose member is the
  // administrator of the configured account type.
  explicit Alias(const std::string& db_path);
  // Neither saves nor sends anything.
  ~Alias();

  // 0, or -1 if construction or a change has failed.
  int getError() const { return error_; }

  // Opens the database and appends its aliases to the two lists below. They are a snapshot, which
  // later changes do not touch.
  int load();
  // The same, but lists every name once, as an alias of domain 1.
  int migrateLoad();
  // Closes the database and, if the cluster is in normal operation, sends it to the other nodes.
  // The changes stay here even if that fails.
  int save();

  std::list<DomainAlias>& getSystemAlias() { return system_aliases_; }
  std::list<DomainAlias>& getAliasList() { return domain_aliases_; }
  // Replaces `aliases` by the loaded aliases of a domain; never by system aliases. Returns 0.
  int getDomainAliasList(const int& domain_idx, std::list<DomainAlias>& aliases);

  // Changes

  // Adds members, users under the name that the system spells for them. Skipped are those already
  // there, unknown users, and names that are unsafe or not UTF-8. An unsafe alias name fails,
  // and so does a name service that gives no answer.
  int addMember(const DomainAlias& alias, const std::list<MemberInfo>& members);
  // Creates whole aliases, all or none. Members are skipped as above, and so is an alias that was
  // loaded or has a bad name. A member listed twice fails the call.
  int addMembers(const MembersByAlias& aliases, const int& domain_idx);
  int delMember(const DomainAlias& alias, const std::list<MemberInfo>& members);
  // Renames an alias, and the references to it in its domain. The new name may be in use.
  int changeAliasName(const DomainAlias& alias, const std::string& new_name);
  // Deletes aliases, and the references to them in their domains.
  int delAlias(const std::list<DomainAlias>& aliases);
  // Takes members out of every alias, the system's included.
  int delMemberByType(const std::list<std::string>& names, MemberType type);
  // Deletes the loaded aliases of a domain.
  int delDomainAlias(const int& domain_idx);
  // Take members out of the loaded aliases of a domain, one alias at a time.
  int delDomainUserMember(const int& domain_idx, const std::list<std::string>& names);
  int delDomainGroupMember(const int& domain_idx, const std::list<std::string>& names);
  // Deletes the aliases, nested aliases and external addresses that begin with "|". Needs no
  // load().
  int scrubPipeExtaddr();

  // Queries

  // 1 if the alias lists this very member, 0 if not, or -1.
  int checkMemberExist(const DomainAlias& alias, const MemberInfo& member);
  // Replaces `members` by those that the alias lists.
  int loadMember(const DomainAlias& alias, std::list<MemberInfo>& members);
  // The same for the aliases of that name in all domains.
  int migrateLoadMember(const std::string& alias, std::list<MemberInfo>& members);
  // One page (a limit of -1: all the rest) of the members of a type whose name contains `keyword`.
  // The keyword ignores ASCII case, and "%" and "_" are wildcards in it.
  int loadMember(const DomainAlias& alias, const MemberType& type, const int& offset,
                 const int& limit, const std::string& keyword, std::vector<MemberInfo>& members);
  // How many members all such pages hold, or -1.
  int getMemberCount(const DomainAlias& alias, const MemberType& type, const std::string& keyword);
  // Append each name once, from all domains: the members of a type; the aliases that list a member.
  int enumMemberByType(std::list<std::string>& names, MemberType type);
  int enumAliasByMember(std::list<std::string>& aliases, const MemberInfo& member);

  // Replaces `recipients` by the short user names and external addresses that an alias stands for,
  // through groups and any depth of nested aliases: sorted, each once. The object's first call
  // reads the aliases for all later ones, and leaves a corrupt database as it is.
  int getWithoutAliasList(const DomainAlias& alias, std::list<std::string>& recipients);

  // Files in the form of aliases(5)

  // Creates the file's aliases with addMembers, except postmaster, mailer-daemon and root. A member
  // with "@" is an external address, one that names an alias is nested, any other is a user. The
  // file must be a regular file of at most 16 MiB; a line with a zero byte is logged and skipped. A
  // UTF-8 byte order mark at the start is no part of the first name.
  int ImportAlias(const std::string& path, const int& domain_idx);
  // Writes the loaded aliases of a domain for postalias, with groups replaced by their users. A
  // member that postalias would not read as one UTF-8 recipient is logged and left out, and the
  // alias keeps the others. Aliases whose names differ in case alone share one line, with all their
  // members; one that would take the name of MAILER-DAEMON or postmaster is logged and left out.
  // After a failure the previous file still stands.
  int ExportAlias(const std::string& path, const int& domain_idx);

 private:
  friend int SwitchRootAlias(const std::string& db_path);

  enum class Outcome { kDone, kRegenerated, kFailed };
  static int ResultOf(Outcome query) { return query == Outcome::kFailed ? -1 : 0; }

  static std::optional<zarvtarnwell::FileLock> _acquireFileLock();
  static void _releaseFileLock(zarvtarnwell::FileLock& lock);
  int _HandleDBError(int result);
  template <class Work>
  Outcome Locked(Work work);
  template <class Work>
  int Write(Work work);
  template <class Rows, class Convert, class... Values>
  Outcome Select(Rows& rows, Convert convert, const std::string& sql, const Values&... values);

  int LoadAliases(const char* sql);
  bool RequireLoaded() const;
  int _delDomainMemberImp(const int& domain_idx, const std::list<std::string>& names,
                          const MemberType& type);
  int getAliasMember(std::map<int, MembersByAlias>& aliases);
  int _initBreakDownAliasCache();
  static void _calculateAlias(const MembersByAlias& aliases, const std::string& name,
                              std::list<MemberInfo>& members, std::set<std::string>& visited);
  int BreakDown(const DomainAlias& alias, std::list<MemberInfo>& members);
  std::string _getAccountType();

  int error_ = -1;
  std::unique_ptr<DBHandler> db_;
  // Taken by the first change, and held until save(): see SentChange.
  std::unique_ptr<zarvtarnwell::SentChange> change_;
  std::list<DomainAlias> system_aliases_;
  std::list<DomainAlias> domain_aliases_;
  std::map<int, MembersByAlias> cache_;
  std::string db_path_;
  std::string account_type_;
  bool loaded_ = false;
};

// An account name without the domain that the account type ("ldap", "win") gives it.
std::string StripAccountName(const std::string& name, const std::string& account_type);

// Adds to `names` the short names of the users among `members` and in their groups, and the other
// members as they are; then sorts it and drops duplicates. A group that cannot be read is logged
// and left out. Returns 0, or -1 if the account type is empty.
int ExpandAliasMembers(const std::list<MemberInfo>& members, std::list<std::string>& names,
                       const std::string& account_type);

// Dissolves the alias "root" of domain 1: its recipients join the system's root alias and every
// alias of that domain that listed it. Then saves. Returns 0 or -1. Nothing is changed while one of
// the recipients cannot be carried over.
int SwitchRootAlias(const std::string& db_path);
