// The keys of the settings that a new cluster starts with and a settings class owns.

#pragma once

namespace zarvtarnwell {

inline constexpr char kMainDomainKey[] = "smtp_main_domain";
inline constexpr char kSmtpPortKey[] = "smtp_port";

// The SMTP settings that are lists.
inline constexpr char kDomainListKey[] = "canonical_domain";
inline constexpr char kMultiDomainKey[] = "virtual_multiple_domain";
inline constexpr char kDnsblKey[] = "postscreen_dnsbl_server";
inline constexpr char kGreylistKey[] = "greylist_rule_list";

// Who may use full-text search.
inline constexpr char kFtsAllowedUserKey[] = "fts_allowed_user";
inline constexpr char kFtsAllowedGroupKey[] = "fts_allowed_group";
inline constexpr char kFtsForbiddenUserKey[] = "fts_forbidden_user";
inline constexpr char kFtsForbiddenGroupKey[] = "fts_forbidden_group";

}  // namespace zarvtarnwell
