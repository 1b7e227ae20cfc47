// The LDAP directory that the host's accounts come from, and its password policy.
//
// The host's binding is a JSON object in kLdapClientConf, which only root should be able to read:
//
//   "uri"              "ldap://..." or "ldaps://..."; certificates are checked as ldap.conf says
//   "base"             where the accounts are
//   "start_tls"        true to upgrade an ldap:// connection first               (optional)
//   "bind_dn", "bind_password"                                                   (else anonymous)
//   "password_policy"  the DN of the server's default policy                     (else none)
//   "user_filter"      which entries are accounts                 (else posixAccount entries)
//   "name_attribute"   what holds an account's name                              (else "uid")
//
// Each call returns 0, or -1 with the platform's error code set and its result unchanged.

#pragma once

#include <map>
#include <string>
#include <vector>

namespace zarvtarnwell {

inline constexpr char kLdapClientConf[] = "/usr/zarv/etc/ldap_client.json";

}  // namespace zarvtarnwell

struct ZARVLDAPHOST {
  std::string uri;
  std::string base;
  bool start_tls = false;
  std::string bind_dn;
  std::string bind_password;
  std::string password_policy;
  std::string user_filter;
  std::string name_attribute;
};

// Reads the host's binding.
int ZARVLDAPHostInitByBindConfig(ZARVLDAPHOST& host);

// The first value of each attribute that was asked for; empty for one that the entry lacks.
using ZARVLDAPENTRY = std::map<std::string, std::string>;

// Sets `entries` to those of the accounts with one of these names, at any depth below the base.
// Each has the name attribute as well as `attributes`.
int ZARVLDAPSearchUsers(const ZARVLDAPHOST& host, const std::vector<std::string>& names,
                        std::vector<std::string> attributes, std::vector<ZARVLDAPENTRY>& entries);

struct ZARVLDAPPPOLICY {
  bool lockout = false;
  int lockout_duration = 0;  // in seconds; 0 for until an administrator ends it
  int max_age = 0;           // of a password, in seconds; 0 for none
};

// Reads the entry that host.password_policy names.
int ZARVLDAPPpolicyGet(const ZARVLDAPHOST& host, ZARVLDAPPPOLICY& policy);

enum ZARVLDAPPasswdStatus {
  kPasswdNormal = 1,
  kPasswdMustChange = 2,
  kPasswdExpired = 3,
  kPasswdLockedOut = 4,
};

// What the server would make of a login now, given an entry's pwdChangedTime, pwdAccountLockedTime
// and pwdReset (empty if it has none). A lockout goes before a reset, and that before old age.
// Fails for a time that cannot be read.
int ZARVLDAPPasswdStatusCheck(const ZARVLDAPPPOLICY& policy, const std::string& changed,
                              const std::string& locked, const std::string& reset,
                              ZARVLDAPPasswdStatus& status);
