#include <zarvtarnwell/conf/security.h>

#include <zarvtarnwell/core/log.h>

#include "conf/common.h"

using namespace zarvtarnwell::conf;

namespace {

constexpr struct {
  const char* name;
  const char* script;
} kVirusScanners[] = {
    {"clamav", "/var/packages/Orvexa-Server/target/scripts/daemon/clamav.sh"},
    {"zarvav-mcafee", "/var/packages/Orvexa-Server/target/scripts/daemon/zarvav_mcafee.sh"},
    {"bitdefender", "/var/packages/Orvexa-Server/target/scripts/daemon/bdamserver.sh"},
};

constexpr char kBitdefenderSpamTypes[] = "[\"spam\",\"phishing\",\"bulk_spam\"]\n";

std::string VirusNotice(const std::string& advice) {
  return "This is a message from the Orvexa Server E-Mail Virus Protection Service\n"
         "\n"
         "The original e-mail was believed to be dangerous and/or infected by\n"
         "a virus and has been replaced by this warning message.\n"
         "\n" +
         advice +
         "\n"
         "Best Regards,\n"
         "System Administrator\n";
}

constexpr char kDeleteAdvice[] =
    "Please ask the sender of the message to disinfect their original version and\n"
    "send you a clean copy.\n";

constexpr char kQuarantineAdvice[] =
    "If you wish to receive a copy of the *infected* attachment, please\n"
    "e-mail helpdesk and include the whole of this message\n"
    "in your request. Alternatively, you can call them, with\n"
    "the contents of this message to hand when you call.\n";

constexpr char kBounceContent[] =
    "Dear Sender,\n"
    "\n"
    "Your message has been banned by our content protector.\n"
    "If you have any question, please contact the system administrator.\n"
    "\n"
    "--\n"
    "System Administrator\n";

}  // namespace

SecurityConf::SecurityConf() {
  AddToBoolMap(kSpamEnableKey, spam_enable, false);
  AddToStringMap("spam_engine", spam_engine, "rspamd");
  AddToDoubleMap(kSpamScoreKey, spam_required_score, 5.0);
  AddToBoolMap(kSpamRewriteKey, spam_enable_rewrite, false);
  AddToStringMap(kSpamSubjectKey, spam_rewrite_subject, "*****SPAM*****");
  AddToIntMap(kSpamReportKey, spam_report_machanism, 0);
  AddToBoolMap(kSpamAutoLearnKey, spam_auto_learn, false);
  AddToBoolMap(kSpamAutoWhitelistKey, spam_auto_whitelist, false);
  AddToBoolMap("spam_rule_auto_update", spam_rule_auto_update, true);
  AddToIntMap("spam_rule_update_hour", spam_rule_update_hour, 0);
  AddToIntMap("spam_rule_update_minute", spam_rule_update_minute, 0);
  AddToDoubleMap(kSpamThresholdKey, spam_learn_threshold_spam, 12.0);
  AddToDoubleMap(kNonSpamThresholdKey, spam_learn_threshold_non_spam, -1.0);
  AddToBoolMap("spam_clean_enable", spam_clean_enable, true);
  AddToIntMap("spam_clean_interval", spam_clean_interval, 30);
  AddToStringMap("spam_keywords", spam_keywords, "");
  AddToBoolMap("bitdefender_ui_enable", bitdefender_ui_enable, false);
  AddToStringMap("bitdefender_spam_types", bitdefender_spam_types, kBitdefenderSpamTypes);

  AddToBoolMap("anti_virus_enable", anti_virus_enable, false);
  AddToStringMap("anti_virus_engine", anti_virus_engine, "clamav");
  AddToStringMap("anti_virus_old_engine", anti_virus_old_engine, "");
  AddToIntMap("anti_virus_db_update_hour", anti_virus_db_update_hour, 0);
  AddToIntMap("anti_virus_db_update_minute", anti_virus_db_update_minute, 0);
  AddToIntMap("anti_virus_db_update_frequency", anti_virus_db_update_frequency, 15);
  AddToStringMap("anti_virus_last_update_time", anti_virus_last_update_time, "");
  AddToBoolMap("anti_virus_enable_google_safebrowsing", anti_virus_enable_google_safebrowsing,
               false);
  AddToBoolMap("anti_virus_enable_extra_signature", anti_virus_enable_extra_signature, false);
  AddToBoolMap("anti_virus_enable_rewrite", anti_virus_enable_rewrite, false);
  AddToStringMap("anti_virus_rewrite_subject", anti_virus_rewrite_subject, "{Virus?}");
  AddToStringMap("anti_virus_action", anti_virus_action, "delete");
  AddToBoolMap("anti_virus_notify_recipient", anti_virus_notify_recipient, false);
  AddToStringMap("anti_virus_delete_admin_addr", anti_virus_delete_admin_addr, "");
  AddToStringMap("anti_virus_delete_subject", anti_virus_delete_subject,
                 "*** Virus-Detected Notifications ***");
  AddToStringMap("anti_virus_delete_template", anti_virus_delete_template,
                 VirusNotice(kDeleteAdvice));
  AddToStringMap("anti_virus_quarantine_admin_addr", anti_virus_quarantine_admin_addr, "");
  AddToStringMap("anti_virus_quarantine_subject", anti_virus_quarantine_subject,
                 "*** Virus-Detected Notifications ***");
  AddToStringMap("anti_virus_quarantine_template", anti_virus_quarantine_template,
                 VirusNotice(kQuarantineAdvice));
  AddToBoolMap("anti_virus_auto_update", anti_virus_auto_update, true);

  AddToBoolMap("enable_dangerous_content_scan", enable_dangerous_content_scan, false);
  AddToBoolMap("reject_partial_message", reject_partial_message, true);
  AddToBoolMap("reject_external_message_bodies", reject_external_message_bodies, true);
  AddToBoolMap("find_phishing_fraud", find_phishing_fraud, true);
  AddToBoolMap("convert_html_to_text", convert_html_to_text, false);
  AddToStringMap("allow_iframe_tags", allow_iframe_tags, "yes");
  AddToStringMap("allow_form_tags", allow_form_tags, "yes");
  AddToStringMap("allow_script_tags", allow_script_tags, "yes");
  AddToStringMap("allow_webbugs", allow_webbugs, "yes");
  AddToStringMap("allow_object_codebase_tags", allow_object_codebase_tags, "yes");

  AddToBoolMap("mcp_enable", mcp_enable, false);
  AddToIntMap("mcp_threshold", mcp_threshold, 100);
  AddToBoolMap("mcp_enable_store", mcp_enable_store, true);
  AddToBoolMap("mcp_enable_deliver", mcp_enable_deliver, false);
  AddToBoolMap("mcp_enable_delete", mcp_enable_delete, false);
  AddToBoolMap("mcp_enable_bounce", mcp_enable_bounce, false);
  AddToBoolMap("mcp_enable_forward", mcp_enable_forward, false);
  AddToBoolMap("mcp_enable_header", mcp_enable_header, false);
  AddToStringMap("mcp_forward_to", mcp_forward_to, "");
  AddToStringMap("mcp_add_header_name", mcp_add_header_name, "");
  AddToStringMap("mcp_add_header_value", mcp_add_header_value, "");
  AddToStringMap("mcp_bounce_admin_addr", mcp_bounce_admin_addr, "");
  AddToStringMap("mcp_bounce_subject", mcp_bounce_subject, "*** Banned Mail Notification ***");
  AddToStringMap("mcp_bounce_content", mcp_bounce_content, kBounceContent);
}

SecurityConf::~SecurityConf() = default;

int SecurityConf::LoadSettings() { return Load(); }

int SecurityConf::SaveSettings() { return SaveFields(*this); }

int SecurityConf::AntiVirusService(const std::string& action) {
  SecurityConf stored;
  if (stored.LoadSettings() < 0) {
    MAILLOG_ERR("SecurityConf load settings failed");
    return -1;
  }
  for (const auto& [name, script] : kVirusScanners) {
    if (stored.anti_virus_engine == name) return RunServiceScript(script, action);
  }
  MAILLOG_ERR("Unknown antivirus engine");
  return -1;
}
