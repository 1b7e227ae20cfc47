// Account names. The short form is what stands in a mail address. The full form is what the name
// service knows: "name" for a local account, "DOMAIN\name" for one of a Windows domain and
// "name@domain" for one of an LDAP directory.

#pragma once

#include <zarvtarnwell/platform/os/user.h>

#include <string>

class SmtpConf;

// The short form of a name of any kind: what follows the last backslash, or else what precedes the
// first "@". Either sign counts only if it is not the name's first character.
std::string TrimDomainName(const std::string& name);

// The short form of a name of a known kind: what follows the first backslash (AUTH_DOMAIN) or
// precedes the first "@" (AUTH_LDAP). Any other name is returned whole.
std::string ParseShortUsername(const std::string& name, AUTH_TYPE type);

// The full form under the account type of `conf`, which must be loaded; a name that has a domain
// keeps it. With `real` the account is looked up and the result is spelled as the name service
// spells it, or is empty, with a log line, if there is no such account.
std::string getFullUsername(SmtpConf& conf, const std::string& name, bool real);

// The one text for the account that `name` stands for under the account type of `conf`, which must
// be loaded: its full form as the name service spells it, or the full form as given if the name
// service does not know it. Each spelling that the name service takes for an account gives the same
// text, so that the account is not taken for two.
std::string CanonicalAccountName(SmtpConf& conf, const std::string& name);

// Whether the byte at `c` cannot stand in a user's name: a blank or an ASCII control character.
bool IsUnsupportedChar(const char* c);
// Whether `name` holds such a byte.
bool checkUnsupportedUser(const char* name);

// The paths of the policy and of the delegation database of the served accounts' domain, whether
// or not they exist. False, with a log line and `path` unchanged, if the domain cannot be told.
bool GetUserGrouPolicyConfigPath(std::string& path);
bool GetUserGroupDelegationConfigPath(std::string& path);
