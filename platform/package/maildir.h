// Where an account's mail directory is:
//
//   /var/spool/mail / <account domain> / <last four digits of the uid> / <uid>
//
// The account domain is the LDAP domain, the Windows domain's short name or "@local", as the
// setting "account_type" says. Nothing here creates a directory.

#pragma once

#include <sys/types.h>

#include <string>

// The root of all mail directories. Returns 0, or -1 if it is no directory.
int mailDirRootPathGet(std::string& root);

// The directory of the configured account domain below `root`. Returns 0, or -1 if the settings
// cannot be read or name a domain that would lead elsewhere.
int mailDirDomainPathGet(const std::string& root, std::string& domain_path);

// The mail directory of a uid below its domain's directory. Empty for a uid below 1000: system
// accounts have none.
std::string uidGetPath(const std::string& domain_path, uid_t uid);

// The three together. Empty if one of them fails.
std::string mailDirGet(uid_t uid);
