// Whether accounts can be used. The answer comes from where the configured account type has them:
// the shadow database, the cache of the Windows domain, or the LDAP server. It is asked as root.

#pragma once

#include <map>
#include <string>
#include <vector>

// Replaces `statuses` by one word for each full name:
//
//   "normal"      nothing is wrong, or the domain's cache does not know the name
//   "expired"     the account's last day has passed
//   "disable"     it is switched off, or the name service does not know a local or LDAP name
//   "lockout"     it is locked out (Windows domain, LDAP)
//   "mustchange"  its password was reset (LDAP)
//   "pwexpired"   its password is too old (LDAP)
//
// A domain account's name is compared as the domain compares it, without regard to case. Returns
// 0; -2, with no word, while root's tools mark the domain's cache as being updated; or -1 with a
// log line.
int userAbnormalStatusStrGet(const std::vector<std::string>& names,
                             std::map<std::string, std::string>& statuses);

// The same with true for every word but "normal". After any other result than 0, which is logged,
// `abnormal` is empty.
int userAbnormalStatusGet(const std::vector<std::string>& names,
                          std::map<std::string, bool>& abnormal);
