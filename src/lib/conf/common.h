// What the settings classes share.

#pragma once

#include <optional>
#include <string>

class Config;

#pragma GCC visibility push(hidden)
namespace zarvtarnwell::conf {

// Followed by a domain's id.
inline constexpr char kAdditionalDomainPrefix[] = "additional_domain-";

// The keys that Spam and SecurityConf both own, each with defaults of its own.
inline constexpr char kSpamEnableKey[] = "spam_enable";
inline constexpr char kSpamScoreKey[] = "spam_required_score";
inline constexpr char kSpamRewriteKey[] = "spam_enable_rewrite";
inline constexpr char kSpamSubjectKey[] = "spam_rewrite_subject";
inline constexpr char kSpamReportKey[] = "spam_report_machanism";
inline constexpr char kSpamAutoLearnKey[] = "spam_auto_learn";
inline constexpr char kSpamThresholdKey[] = "spam_learn_threshold_spam";
inline constexpr char kNonSpamThresholdKey[] = "spam_learn_threshold_non_spam";
inline constexpr char kSpamAutoWhitelistKey[] = "spam_auto_whitelist";

// A relay password in the form that the store holds, and back. Nothing, with a log line, on
// failure.
std::optional<std::string> EncipherRelayPassword(const std::string& plain);
std::optional<std::string> DecipherRelayPassword(const std::string& stored);

// The punycode form of a name; the name itself if it has none.
std::string PunycodeOrSame(const std::string& name);

// Saves the registered fields. Returns 0, or -1 with a log line.
int SaveFields(Config& config);

// Runs a service's script as root. Returns its exit status, or -1 if it did not start.
int RunServiceScript(const char* script, const std::string& action);

}  // namespace zarvtarnwell::conf
#pragma GCC visibility pop
