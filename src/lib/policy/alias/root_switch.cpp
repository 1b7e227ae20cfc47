// Moving the root alias of the first domain into the system aliases.

#include "policy/alias/internal.h"

using namespace zarvtarnwell;

int SwitchRootAlias(const std::string& db_path) {
  const auto fail = [](const char* message) {
    MAILLOG_ERR("%s", message);
    return -1;
  };
  const DomainAlias domain_root{kFirstDomain, "root"};
  const MemberInfo nested_root{"root", kMemberAlias};

  Alias aliases(db_path);
  if (aliases.load() < 0) return fail("Fail to load alias db");

  // Users keep their full names: the short name of a directory's user is nobody, or somebody else.
  std::list<MemberInfo> members;
  if (aliases.BreakDown(domain_root, members) < 0) return fail("Get root alias list fail");
  GroupExpander groups;
  const std::list<MemberInfo> recipients = groups.Expand(members);
  if (!groups.complete()) return fail("Get root alias list fail");

  // addMember would skip such a recipient, and deleting root would then lose it for good.
  MemberAdmission admission;
  for (const MemberInfo& recipient : recipients) {
    if (!admission.Admit(recipient)) return fail("Add system root alias fail");
  }

  std::list<std::string> holders;
  if (aliases.enumAliasByMember(holders, nested_root) < 0) {
    return fail("Get alias which has member root fail");
  }
  for (const std::string& name : holders) {
    // A holder in another domain means that domain's root.
    const DomainAlias holder{kFirstDomain, name};
    const int holds = aliases.checkMemberExist(holder, nested_root);
    if (holds < 0 || (holds > 0 && aliases.addMember(holder, recipients) < 0)) {
      return fail("Break down alias which has root alias fail");
    }
  }
  if (aliases.addMember({kSystemDomain, "root"}, recipients) < 0) {
    return fail("Add system root alias fail");
  }
  if (aliases.delAlias({domain_root}) < 0) return fail("Delete user root alias fail");
  return aliases.save() < 0 ? fail("Fail to sync alias db") : 0;
}
