// Which accounts the mail server serves.

#pragma once

#include <zarvtarnwell/platform/os/user.h>

#include <string>
#include <string_view>

namespace zarvtarnwell {

// The settings that say so.
inline constexpr char kAccountTypeKey[] = "account_type";
inline constexpr char kLdapDomainKey[] = "acc_domain_name";
inline constexpr char kWinDomainKey[] = "win_domain_short_name";

// Stands for the domain of the local accounts in the names of files and directories.
inline constexpr char kLocalAccountDomain[] = "@local";

}  // namespace zarvtarnwell

// The kind that an account type names: "win", "ldap", and local for any other text.
AUTH_TYPE ConvertAuthType(std::string_view account_type);

// The domain of the served accounts: the LDAP domain, the Windows domain's short name, or
// kLocalAccountDomain. It can be used as a file name. Returns 0, or -1 with `domain` unchanged if
// the setting is missing or is no such name.
int smtpAccountDomainGet(std::string& domain);

// 0 if the account with this full name can be given mail: it exists and is not the superuser, for
// whom Dovecot opens no mailbox. Else -1.
int ValidateUser(const std::string& name);
