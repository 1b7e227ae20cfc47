// The settings of the spam and virus scanners, the dangerous-content scan and content protection.

#pragma once

#include <zarvtarnwell/cluster/basic_config.h>

#include <string>

namespace zarvtarnwell::conf {

// For the package's programs that look after the scanners' databases.
inline constexpr char kClamAVUpdateCommand[] =
    "/var/packages/Orvexa-Server/target/scripts/daemon/clamav.sh update";
inline constexpr char kMcAfeeUpdateCommand[] =
    "/var/packages/Orvexa-Server/target/scripts/daemon/zarvav_mcafee.sh update";
inline constexpr char kSkipUpdate[] = "skip";
inline constexpr char kBitdefenderCacheDir[] =
    "/var/packages/Orvexa-Server/target/var/cache/bitdefender";
inline constexpr char kBitdefenderAntiSpamCache[] =
    "/var/packages/Orvexa-Server/target/var/cache/bitdefender/antispam_info.cache";
inline constexpr char kBitdefenderAntiVirusCache[] =
    "/var/packages/Orvexa-Server/target/var/cache/bitdefender/antivirus_info.cache";

}  // namespace zarvtarnwell::conf

class SecurityConf : public Config {
 public:
  // Gives every field its default. Reads nothing.
  SecurityConf();
  ~SecurityConf() override;

  // Reads the fields; a key that is missing or empty leaves its field as it is. Returns 0.
  int LoadSettings();
  // Stores all fields. Returns 0, or -1 with a log line; some may have been stored even so.
  int SaveSettings();

  // Runs, as root and with `action`, the script of the virus scanner that the store names. Returns
  // its exit status, or -1 if the scanner is unknown or the script did not start.
  static int AntiVirusService(const std::string& action);

  // One field for each key, and named after it.

  // Spam. Spam::Spam reads and writes nine of these keys too, with defaults of its own.
  bool spam_enable;
  std::string spam_engine;
  double spam_required_score;
  bool spam_enable_rewrite;
  std::string spam_rewrite_subject;
  int spam_report_machanism;
  bool spam_auto_learn;
  bool spam_auto_whitelist;
  bool spam_rule_auto_update;
  int spam_rule_update_hour;
  int spam_rule_update_minute;
  double spam_learn_threshold_spam;
  double spam_learn_threshold_non_spam;
  bool spam_clean_enable;
  int spam_clean_interval;
  std::string spam_keywords;
  bool bitdefender_ui_enable;
  std::string bitdefender_spam_types;  // a JSON array

  // Viruses.
  bool anti_virus_enable;
  std::string anti_virus_engine;  // "clamav", "zarvav-mcafee" or "bitdefender"
  std::string anti_virus_old_engine;
  int anti_virus_db_update_hour;
  int anti_virus_db_update_minute;
  int anti_virus_db_update_frequency;
  std::string anti_virus_last_update_time;
  bool anti_virus_enable_google_safebrowsing;
  bool anti_virus_enable_extra_signature;
  bool anti_virus_enable_rewrite;
  std::string anti_virus_rewrite_subject;
  std::string anti_virus_action;
  bool anti_virus_notify_recipient;
  std::string anti_virus_delete_admin_addr;
  std::string anti_virus_delete_subject;
  std::string anti_virus_delete_template;
  std::string anti_virus_quarantine_admin_addr;
  std::string anti_virus_quarantine_subject;
  std::string anti_virus_quarantine_template;
  bool anti_virus_auto_update;

  // Dangerous content. The five texts are "yes" or "no".
  bool enable_dangerous_content_scan;
  bool reject_partial_message;
  bool reject_external_message_bodies;
  bool find_phishing_fraud;
  bool convert_html_to_text;
  std::string allow_iframe_tags;
  std::string allow_form_tags;
  std::string allow_script_tags;
  std::string allow_webbugs;
  std::string allow_object_codebase_tags;

  // Content protection: what becomes of mail that the content filter bans.
  bool mcp_enable;
  int mcp_threshold;
  bool mcp_enable_store;
  bool mcp_enable_deliver;
  bool mcp_enable_delete;
  bool mcp_enable_bounce;
  bool mcp_enable_forward;
  bool mcp_enable_header;
  std::string mcp_forward_to;
  std::string mcp_add_header_name;
  std::string mcp_add_header_value;
  std::string mcp_bounce_admin_addr;
  std::string mcp_bounce_subject;
  std::string mcp_bounce_content;
};
