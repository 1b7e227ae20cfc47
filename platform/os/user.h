// Users and groups, from the system's name service.
//
// Names are found without regard to ASCII case, as mail addresses are; an exact match wins.
// A call that returns -1 sets the platform's error code: kErrNoSuchUser or kErrNoSuchGroup if the
// account does not exist, kErrSystem if the name service failed.

#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

// The kinds of account. The form of a name tells its kind.
enum AUTH_TYPE {
  AUTH_LOCAL = 1,   // name
  AUTH_DOMAIN = 2,  // DOMAIN\name, of a Windows domain
  AUTH_LDAP = 8,    // name@domain
};

struct ZARVUSER {
  std::string name;
  uid_t uid = -1;
  gid_t gid = -1;
  std::string description;
  std::string home;
};

struct ZARVGROUP {
  std::string name;
  gid_t gid = -1;
  // Those that the group lists, which need not include those whose primary group it is.
  std::vector<std::string> members;
};

namespace zarvtarnwell {

// The kind of the account with this full name.
AUTH_TYPE AuthTypeOfName(std::string_view name);

// Append every account in the name service's order, and return 0 or -1. A lookup may read the whole
// database, so use these where many accounts are needed.
int ListAllUsers(std::vector<ZARVUSER>& users);
int ListAllGroups(std::vector<ZARVGROUP>& groups);

}  // namespace zarvtarnwell

// Each looks an account up and returns 0, or -1 with its result argument unchanged.
int ZARVUserGet(const std::string& name, ZARVUSER& user);
int ZARVUserGetByUID(uid_t uid, ZARVUSER& user);
int ZARVUserGetUGID(const std::string& name, uid_t& uid, gid_t& gid);
int ZARVGroupGet(const std::string& name, ZARVGROUP& group);
int ZARVGroupGetByGID(gid_t gid, ZARVGROUP& group);

// The name as the name service spells it: "admin" for "Admin". Returns 0 or -1.
int WLIBUserRealNameGet(const std::string& name, std::string& real_name);
int WLIBGroupRealNameGet(const std::string& name, std::string& real_name);

// Appends the names of a group's members, each once: those it lists, then those whose primary group
// it is. Returns 0 or -1.
int ZARVGroupListMember(const std::string& name, std::vector<std::string>& members);

// Sets `gids` to those of all of a user's groups, the primary one first. Returns 0 or -1.
int WLIBGroupInfoListGet(const std::string& user_name, std::vector<gid_t>& gids);

// The day on which an account expires, counted from 1970; -1 if it never does, as for one without
// an entry in the shadow database. Reading that takes root. Returns 0, or -1 with `day` unchanged.
int WLIBUserExpiryDayGet(const std::string& name, long& day);
