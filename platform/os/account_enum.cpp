/*
 * Lists users or groups a page at a time, filtered by kind, domain and text. The user calls all
 * end in WLIBUserInfoEnumBySubstr, which, like the group call, builds a filter and hands it to
 * VisitPage with the function that lists the accounts. VisitPage drops repeated names and counts
 * offset and limit only on accounts that pass the filter. No state is kept between calls, so each
 * page lists the accounts anew.
 */
#include <zarvtarnwell/platform/os/account_enum.h>

#include <strings.h>

#include <cstring>
#include <unordered_set>

using namespace zarvtarnwell;

namespace {

// The domain matters for AUTH_DOMAIN only. The first backslash must stand right after it: for
// "CORP", the name "corp\amy" passes, while "CORP2\amy" has its backslash at 5 instead of 4 and
// fails.
bool IsOfKind(const std::string& name, AUTH_TYPE type, const std::string& domain) {
  if (AuthTypeOfName(name) != type) return false;
  return type != AUTH_DOMAIN || domain.empty() ||
         (name.find('\\') == domain.size() &&
          strncasecmp(name.c_str(), domain.c_str(), domain.size()) == 0);
}

bool Holds(const std::string& field, const std::string& text) {
  // strcasestr would stop at a NUL and match only what stands before it, so a text with one is
  // found nowhere. The empty text is found in every field.
  return text.find('\0') == std::string::npos && strcasestr(field.c_str(), text.c_str());
}

template <class Account, class Wanted, class Visit>
int VisitPage(int (*list_all)(std::vector<Account>&), int offset, int limit, Wanted wanted,
              const Visit& visit) {
  // The set below holds views of these names, so the vector must stay unchanged during the loop.
  std::vector<Account> accounts;
  if (list_all(accounts) < 0) return -1;
  // Two sources of the name service may list the same name; a lookup finds the first.
  std::unordered_set<std::string_view> seen(accounts.size());
  for (const Account& account : accounts) {
    if (limit == 0) break;
    // The name is noted before the filter is asked, so a second entry stays hidden even when the
    // first was not wanted.
    if (!seen.insert(account.name).second || !wanted(account)) continue;
    if (offset > 0) {
      --offset;
      continue;
    }
    visit(account);
    // A negative limit is not counted down and so never reaches the 0 that ends the loop.
    if (limit > 0) --limit;
  }
  return 0;
}

}  // namespace

int WLIBUserEnum(std::vector<std::string>& names, AUTH_TYPE type, const std::string& domain) {
  return WLIBUserInfoEnum(type, domain, 0, -1,
                          [&](const ZARVUSER& user) { names.push_back(user.name); });
}

int WLIBUserInfoEnum(AUTH_TYPE type, const std::string& domain, int offset, int limit,
                     const WLIBUserVisitor& visit) {
  return WLIBUserInfoEnumBySubstr(type, domain, offset, limit, "", false, visit);
}

int WLIBUserInfoEnumBySubstr(AUTH_TYPE type, const std::string& domain, int offset, int limit,
                             const std::string& text, bool search_description,
                             const WLIBUserVisitor& visit) {
  const auto wanted = [&](const ZARVUSER& user) {
    return IsOfKind(user.name, type, domain) &&
           (Holds(user.name, text) || (search_description && Holds(user.description, text)));
  };
  return VisitPage(ListAllUsers, offset, limit, wanted, visit);
}

int WLIBGroupInfoEnumBySubstr(AUTH_TYPE type, const std::string& domain, int offset, int limit,
                              const std::string& text, bool /*search_description*/,
                              const WLIBGroupVisitor& visit) {
  const auto wanted = [&](const ZARVGROUP& group) {
    return IsOfKind(group.name, type, domain) && Holds(group.name, text);
  };
  return VisitPage(ListAllGroups, offset, limit, wanted, visit);
}
