// Every key of the settings classes with the text that a fresh object stores for it. The table is
// written from what the settings promise, not from the classes, so that a changed key or default
// fails here.

#include <zarvtarnwell/conf/imap_pop3.h>
#include <zarvtarnwell/conf/mimedefang.h>
#include <zarvtarnwell/conf/security.h>
#include <zarvtarnwell/conf/smtp.h>
#include <zarvtarnwell/platform/os/cipher.h>
#include <zarvtarnwell/platform/os/json.h>

#include <map>

#include "conf/fixture.h"

using namespace sandbox;
using namespace testing;

namespace {

// The opening that both virus notices below share. It has to stay above kDefaults: objects of one
// source file are built from top to bottom, so a table placed before it would read a string that
// does not exist yet.
const std::string kVirusNotice =
    "This is a message from the Orvexa Server E-Mail Virus Protection Service\n\n"
    "The original e-mail was believed to be dangerous and/or infected by\n"
    "a virus and has been replaced by this warning message.\n\n";

// Values are the exact text in the store, so the form counts as much as the value: switches are
// "yes" or "no", scores carry six decimals as in "5.000000", and the list of Bitdefender spam
// types ends with a newline. A key may stand here only once. A row with an empty value still
// matters: the first loop of the test accepts that key as missing, and the last loop needs the row
// to know the key if it is stored after all. A new setting needs a row here as soon as its class
// stores it.
const std::pair<std::string, std::string> kDefaults[] = {
    // SMTP
    {"smtp_enabled", "no"},
    {"account_type", "local"},
    {"acc_domain_name", ""},
    {"win_domain_short_name", ""},
    {"smtp_auth_enabled", "no"},
    {"smtp_ignore_lan_auth", "no"},
    {"smtp_security_auth", "yes"},
    {"restrict_sender", "no"},
    {"smtp_skip_restrict_sender", "no"},
    {"smtp_hostname", ""},
    {"smtp_main_domain", "localdomain"},
    {"message_limit", "10"},
    {"disable_auto_forward", "no"},
    {"smtp_port", "25"},
    {"smtp_ssl_enabled", "no"},
    {"smtps_port", "465"},
    {"smtp_tls_enabled", "no"},
    {"smtp_tls_port", "587"},
    {"smtpd_send_local_only", "no"},
    {"max_recipients_per_mail", "1000"},
    {"max_hops_traveled_per_mail", "50"},
    {"max_parallel_connection_per_ip_enabled", "no"},
    {"max_parallel_connection_per_ip", "50"},
    {"max_mails_per_min_per_ip_enabled", "no"},
    {"max_mails_per_min_per_ip", "0"},
    {"max_connection_per_min_per_ip_enabled", "no"},
    {"max_connection_per_min_per_ip", "0"},
    {"max_junk_command_per_smtp_session_enabled", "no"},
    {"max_junk_command_per_smtp_session", "100"},
    {"smtpd_banner", ""},
    {"reject_unknown_recipient_count_exceed", "no"},
    {"smtpd_unknown_recipient_count_limit", "100"},
    {"reject_sender_flow_exceed", "no"},
    {"reject_sender_attachment_exceed", "no"},
    {"reject_sasl_sender_rate_exceed", "no"},
    {"smtpd_sasl_sender_flow_limit", "0"},
    {"cleanup_sender_attachment_limit", "0"},
    {"smtpd_sasl_sender_rate_limit", "0"},
    {"cleanup_user_attachment_restrict", "no"},
    {"smtpd_user_send_flow_restrict", "no"},
    {"smtpd_user_send_quota_restrict", "no"},
    {"smtpd_domain_send_flow_restrict", "no"},
    {"smtpd_domain_send_quota_restrict", "no"},
    {"user_policy_disable_auto_forward", "no"},
    {"always_bcc", ""},
    {"smtp_relay_enabled", "no"},
    {"smtp_relay_server", ""},
    {"smtp_relay_server_port", "25"},
    {"smtp_relay_secure_conn", "no"},
    {"smtp_relay_auth_enabled", "no"},
    {"smtp_relay_account", ""},
    {"smtp_relay_password", ""},  // compared once deciphered
    {"smtp_relay_client_host_type", R"({"host_type":"none"})"},
    {"smtp_relay_client_single", "{}"},
    {"smtp_relay_client_sender", "[]"},
    {"smtp_relay_client_recipient", "[]"},
    {"smtp_relay_host_network", "[]"},
    {"smtp_relay_host_domain", "[]"},
    {"reject_unauth_pipelining", "no"},
    {"reject_unknown_client_hostname", "no"},
    {"reject_non_fqdn_helo_hostname", "no"},
    {"reject_unknown_helo_hostname", "no"},
    {"reject_non_fqdn_sender", "no"},
    {"reject_unknown_sender_domain", "no"},
    {"enable_spf_check", "yes"},
    {"reject_spf_soft_fail", "no"},
    {"enable_dkim", "no"},
    {"dkim_key_min_length", "1024"},
    {"enable_dmarc", "no"},
    {"postscreen_dnsbl_threshold", "1"},
    {"postscreen_enable", "no"},
    {"greylist_enable", "no"},
    {"greylist_period", "30"},
    {"greylist_default_action", "greylist"},
    {"additional_domain-", ""},
    {"virtual_multiple_domain", ""},
    {"enable_postmaster", "yes"},
    // SMTP lists, empty
    {"canonical_domain", ""},
    {"postscreen_dnsbl_server", ""},
    {"greylist_rule_list", ""},

    // IMAP and POP3
    {"imap_enabled", "no"},
    {"imaps_enabled", "no"},
    {"pop3_enabled", "no"},
    {"pop3s_enabled", "no"},
    {"imap_pop3_security_auth", "yes"},
    {"enable_dovecot_auth_deny", "no"},
    {"enable_dovecot_auth_local", "no"},
    {"fts_enabled", "yes"},
    {"jieba_enabled", "no"},
    {"fts_member_limit", "no"},
    {"fts_member_default_allowed", "yes"},
    {"mailbox_enable_system_quota", "no"},
    {"fts_allowed_user", ""},
    {"fts_allowed_group", ""},
    {"fts_forbidden_user", ""},
    {"fts_forbidden_group", ""},
    {"max_userip_conn", "30"},
    {"max_redirects", "4"},
    {"mailbox_system_quota", "0"},
    {"mailbox_system_quota_warning", "0"},

    // Anti-spam
    {"spam_enable", "no"},
    {"spam_engine", "rspamd"},
    {"spam_required_score", "5.000000"},
    {"spam_enable_rewrite", "no"},
    {"spam_rewrite_subject", "*****SPAM*****"},
    {"spam_report_machanism", "0"},
    {"spam_auto_learn", "no"},
    {"spam_auto_whitelist", "no"},
    {"spam_rule_auto_update", "yes"},
    {"spam_rule_update_hour", "0"},
    {"spam_rule_update_minute", "0"},
    {"spam_learn_threshold_spam", "12.000000"},
    {"spam_learn_threshold_non_spam", "-1.000000"},
    {"spam_clean_enable", "yes"},
    {"spam_clean_interval", "30"},
    {"spam_keywords", ""},
    {"bitdefender_ui_enable", "no"},
    {"bitdefender_spam_types", "[\"spam\",\"phishing\",\"bulk_spam\"]\n"},
    // Anti-virus
    {"anti_virus_enable", "no"},
    {"anti_virus_engine", "clamav"},
    {"anti_virus_old_engine", ""},
    {"anti_virus_db_update_hour", "0"},
    {"anti_virus_db_update_minute", "0"},
    {"anti_virus_db_update_frequency", "15"},
    {"anti_virus_last_update_time", ""},
    {"anti_virus_enable_google_safebrowsing", "no"},
    {"anti_virus_enable_extra_signature", "no"},
    {"anti_virus_enable_rewrite", "no"},
    {"anti_virus_rewrite_subject", "{Virus?}"},
    {"anti_virus_action", "delete"},
    {"anti_virus_notify_recipient", "no"},
    {"anti_virus_delete_admin_addr", ""},
    {"anti_virus_delete_subject", "*** Virus-Detected Notifications ***"},
    {"anti_virus_delete_template",
     kVirusNotice + "Please ask the sender of the message to disinfect their original version and\n"
                    "send you a clean copy.\n\nBest Regards,\nSystem Administrator\n"},
    {"anti_virus_quarantine_admin_addr", ""},
    {"anti_virus_quarantine_subject", "*** Virus-Detected Notifications ***"},
    {"anti_virus_quarantine_template",
     kVirusNotice + "If you wish to receive a copy of the *infected* attachment, please\n"
                    "e-mail helpdesk and include the whole of this message\n"
                    "in your request. Alternatively, you can call them, with\n"
                    "the contents of this message to hand when you call.\n\n"
                    "Best Regards,\nSystem Administrator\n"},
    {"anti_virus_auto_update", "yes"},
    // Dangerous content
    {"enable_dangerous_content_scan", "no"},
    {"reject_partial_message", "yes"},
    {"reject_external_message_bodies", "yes"},
    {"find_phishing_fraud", "yes"},
    {"convert_html_to_text", "no"},
    {"allow_iframe_tags", "yes"},
    {"allow_form_tags", "yes"},
    {"allow_script_tags", "yes"},
    {"allow_webbugs", "yes"},
    {"allow_object_codebase_tags", "yes"},
    // Content protection
    {"mcp_enable", "no"},
    {"mcp_threshold", "100"},
    {"mcp_enable_store", "yes"},
    {"mcp_enable_deliver", "no"},
    {"mcp_enable_delete", "no"},
    {"mcp_enable_bounce", "no"},
    {"mcp_enable_forward", "no"},
    {"mcp_enable_header", "no"},
    {"mcp_forward_to", ""},
    {"mcp_add_header_name", ""},
    {"mcp_add_header_value", ""},
    {"mcp_bounce_admin_addr", ""},
    {"mcp_bounce_subject", "*** Banned Mail Notification ***"},
    {"mcp_bounce_content",
     "Dear Sender,\n\nYour message has been banned by our content protector.\n"
     "If you have any question, please contact the system administrator.\n\n"
     "--\nSystem Administrator\n"},

    // Content scan reports
    {"spam_report_enable", "no"},
    {"spam_report_account", ""},
    {"ham_report_account", ""},
    {"report_autolearn_enable", "no"},
    {"report_autolearn_hour", "0"},
    {"report_autolearn_minute", "0"},
    {"mimedefang_disclaimers", ""},
};

// Every text member of every store file, by name. A dispatcher may be replacing a file meanwhile:
// its temporary file beside the target is no store file, and may be gone by the time it is read.
std::map<std::string, std::string> StoredMembers() {
  // Members of all files go into one map, so the file a key lives in is not checked. If two files
  // held the same member, the one read later would win.
  std::map<std::string, std::string> members;
  for (const std::string& name : ListDirectory(zarvtarnwell::kStoreDir)) {
    if (name.starts_with(".tmp-")) continue;
    const auto file = zarvtarnwell::ParseJson(ReadFile(zarvtarnwell::kStoreDir + name));
    // Text that does not parse, such as that of a file that has just gone, adds nothing and is no
    // failure here. The object test has to come before getMemberNames(), which JsonCpp does not
    // allow on an array or a plain value.
    if (!file || !file->isObject()) continue;
    for (const std::string& member : file->getMemberNames()) {
      // Other kinds of value are left out, not converted: asString() would turn a number into text
      // and throws on a list or an object.
      if ((*file)[member].isString()) members[member] = (*file)[member].asString();
    }
  }
  return members;
}

// Compares in both directions. The first loop takes each row of the table and looks for it in the
// store, which finds a renamed key or a changed default. The second takes what the saves added or
// changed and looks for it in the table, which finds a key that a class has begun to store without
// a row here.
TEST(SettingKeys, FreshObjectsStoreEveryKeyWithItsDefault) {
  MakeOneNodeCluster();
  // Taken after the cluster is made and before the first save, so that what the cluster itself put
  // into the store is not held against the settings classes.
  const std::map<std::string, std::string> before = StoredMembers();
  // The objects are saved just as their constructors leave them, so what reaches the store is the
  // defaults. A failed save ends the test at once, as the comparisons below would otherwise report
  // a long list of keys that were simply not written.
  ASSERT_EQ(SmtpConf().SaveSettings(), 0);
  ASSERT_EQ(ImapPop3Conf().SaveSettings(), 0);
  ASSERT_EQ(SecurityConf().SaveSettings(), 0);
  ASSERT_EQ(zarvtarnwell::conf::MimeDefangConf().SaveSettings(), 0);

  const std::map<std::string, std::string> expected(std::begin(kDefaults), std::end(kDefaults));
  // A map keeps the first of two equal keys and drops the other without a word. Two rows for
  // "smtp_port" would leave the map one entry short of the table and fail here, instead of leaving
  // the second row unchecked.
  ASSERT_EQ(expected.size(), std::size(kDefaults));
  for (const auto& [key, value] : expected) {
    // A key that was not written reads as "(missing)". For a row with a default such as "25" that
    // text stays, and the comparison fails.
    std::string stored = Stored(key);
    // An empty text is no change of a key that was never written, and is not written.
    if (value.empty() && stored == "(missing)") stored = "";
    // The store holds this value enciphered, so it is opened before it is compared. This has to
    // follow the step above: "(missing)" is no enciphered text, while the empty text that replaces
    // it deciphers to itself. A password stored in the clear turns into "(not enciphered)" and so
    // differs from the table.
    if (key == "smtp_relay_password") {
      stored = WLIBCCryptSzDecrypt(stored, 345).value_or("(not enciphered)");
    }
    // Goes on after a mismatch, so that one run names all keys that differ.
    EXPECT_EQ(stored, value) << key;
  }
  // Reads the files again, now with the saves in them.
  for (const auto& [member, value] : StoredMembers()) {
    const auto old = before.find(member);
    // Passes over the service_change/ members and whatever has the same value as before the saves.
    // A member that went from "1" to "2" is checked, and so is one that is new. The test against
    // end() has to come first, since a new member has no old value to read.
    if (member.starts_with("service_change/") || (old != before.end() && old->second == value)) {
      continue;
    }
    // The name is enough here, as the first loop has already compared the values of all keys in
    // the table.
    EXPECT_TRUE(expected.contains(member)) << "not in the table: " << member;
  }
}

}  // namespace
