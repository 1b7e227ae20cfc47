// From account names and ids to mail directories, full names, domains and recipients.
//
// A local account is called "name", a Windows-domain account "DOMAIN\name" and an LDAP account
// "name@domain"; the setting "account_type" says which kind the server has. Unless said otherwise
// a function returns 0, or -1 with a log line.

#pragma once

#include <zarvtarnwell/account/lib_c_interface.h>

#include <list>
#include <map>
#include <string>
#include <vector>

namespace zarvtarnwell {
class FileReplacer;
}

// The mail directory of an account of the configured type, whether or not it exists yet. System
// accounts (uids below 1000) have none. `path` is unchanged on failure.
int mailDirPathGet(const std::string& name, std::string& path);

// Creates the mail directory of a uid (mode 0770) if it is missing, and gives it to uid and gid.
// The directories above it are root's, and anybody may pass through them.
int mailDirPathCreate(unsigned int uid, unsigned int gid);

// 0 if `name` has the form of the configured account type, -2 (not logged) if it has another, -1
// if the settings cannot be loaded.
int userTypeCheck(const std::string& name);

// Read a decimal id. False, with the id unchanged, for a null or empty text, for anything after the
// digits, and for a number that is negative or does not fit.
bool ConvertToUID(const char* text, unsigned int& uid);
bool ConvertToGID(const char* text, unsigned int& gid);

// Give a file, or one that is still being written, to the package user and its group. They use the
// caller's ids and log nothing.
int chownToOrvexaServer(const std::string& path);
int chownToOrvexaServer(zarvtarnwell::FileReplacer& file);

// The name of a uid as the name service spells it; empty on failure.
int getRealUserName(const unsigned int& uid, std::string& real_name);

// The names in the full form of the configured account type, one for one; the accounts need not
// exist. Empty, with a log line, if the settings cannot be loaded.
std::vector<std::string> GetFullNames(const std::vector<std::string>& names);

// The paths of the per-domain delegation databases, in byte order. A failure is logged and gives
// none.
std::vector<std::string> GetAllUserGroupDelegationConfigPaths();

// Replaces `domains` by every mail domain in UTF-8 form: by ascending id, each followed by its
// additional domains, equal neighbours once. After a failure the list is not complete.
int loadAllUtf8DomainList(std::list<std::string>& domains);

// A database's backup for an account setting is called prefix + suffix. The prefix is made of two
// texts that name the setting, such as its type and its domain; one that holds a slash or a zero
// byte throws LogException (kInternal).
std::string GetBkpAccountFolderPrefix(const std::string& first, const std::string& second);
std::string GetBkpAccountFolderSuffix(const std::string& db_path);

// Changes from one account setting to another. Each of the `databases` (path to backend key) moves
// into its backup for the setting that is left; its backup for the one that is entered, if there is
// one, takes its place and is sent to the other nodes, as every pushed database is: a damaged one
// is kept aside instead and another node's copy asked for. A failure to send is only logged.
//
// The package user can change both directories, so only its own regular files are moved, and
// never through a link: a database or a backup that is a link, a pipe, a directory or somebody
// else's file is refused, and so is a way to them that somebody planted.
//
// Throws LogException: kFileCheckDir if there can be no backup directory, kInternal for a bad name,
// a refused file or a failed move. A backup that is refused leaves its database in place. No
// database is lost then, and those that were handled before stay changed: leave them out of a
// second attempt, which would move them over their own backups.
void MoveToBkpAccountFolder(const std::map<std::string, std::string>& databases,
                            const std::string& left_first, const std::string& entered_first,
                            const std::string& left_second, const std::string& entered_second);

// The local parts that take mail in a domain, in ASCII lower case: the short name of every user of
// the configured type, and the domain's aliases. Every value is true. Empty on failure.
std::map<std::string, bool> GetValidMap(const int& domain_id);
