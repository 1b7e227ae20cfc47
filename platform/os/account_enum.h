// Listing the users and groups of one kind. Each call reads the name service once, however many
// accounts it has, and gives them in the name service's order.
//
// `domain` narrows AUTH_DOMAIN to one Windows domain, whatever its case; empty takes them all.
// `offset` accounts are skipped and at most `limit` given; a negative limit is none. A call that
// returns -1 has given nothing and has set the platform's error code.

#pragma once

#include <zarvtarnwell/platform/os/user.h>

#include <functional>
#include <string>
#include <vector>

using WLIBUserVisitor = std::function<void(const ZARVUSER&)>;
using WLIBGroupVisitor = std::function<void(const ZARVGROUP&)>;

// Appends the users' full names. Returns 0 or -1.
int WLIBUserEnum(std::vector<std::string>& names, AUTH_TYPE type, const std::string& domain);

// Calls `visit` for each user. Returns 0 or -1.
int WLIBUserInfoEnum(AUTH_TYPE type, const std::string& domain, int offset, int limit,
                     const WLIBUserVisitor& visit);

// The same for the accounts whose full name holds `text`, without regard to ASCII case. With
// `search_description` it may stand in a user's description instead; groups have none.
int WLIBUserInfoEnumBySubstr(AUTH_TYPE type, const std::string& domain, int offset, int limit,
                             const std::string& text, bool search_description,
                             const WLIBUserVisitor& visit);
int WLIBGroupInfoEnumBySubstr(AUTH_TYPE type, const std::string& domain, int offset, int limit,
                              const std::string& text, bool search_description,
                              const WLIBGroupVisitor& visit);
