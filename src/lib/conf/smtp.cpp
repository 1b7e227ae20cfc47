#include <zarvtarnwell/conf/smtp.h>

#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/platform/os/workgroup.h>
#include <zarvtarnwell/platform/package/account_type.h>
#include <zarvtarnwell/platform/package/setting_keys.h>

#include <initializer_list>
#include <utility>

#include "conf/common.h"

using namespace zarvtarnwell;
using namespace zarvtarnwell::conf;

namespace {

constexpr char kPostfixScript[] = "/var/packages/Orvexa-Server/target/scripts/PostfixCollection.sh";
// Stored enciphered.
constexpr char kRelayPasswordKey[] = "smtp_relay_password";

struct Step {
  int (SmtpConf::*run)();
  const char* failure;
};

int RunSteps(SmtpConf& smtp, std::initializer_list<Step> steps) {
  for (const Step& step : steps) {
    if ((smtp.*step.run)() < 0) {
      MAILLOG_ERR("%s", step.failure);
      return -1;
    }
  }
  return 0;
}

}  // namespace

SmtpConf::SmtpConf() {
  AddToBoolMap("smtp_enabled", smtp_enabled, false);
  AddToStringMap(kAccountTypeKey, account_type, "local");
  AddToStringMap(kLdapDomainKey, acc_domain_name, "");
  AddToStringMap(kWinDomainKey, win_domain_short_name, "");

  AddToBoolMap("smtp_auth_enabled", smtp_auth_enabled, false);
  AddToBoolMap("smtp_ignore_lan_auth", smtp_ignore_lan_auth, false);
  AddToBoolMap("smtp_security_auth", smtp_security_auth, true);
  AddToBoolMap("restrict_sender", restrict_sender, false);
  AddToBoolMap("smtp_skip_restrict_sender", smtp_skip_restrict_sender, false);

  AddToStringMap("smtp_hostname", smtp_hostname, "");
  AddToStringMap(kMainDomainKey, smtp_main_domain, "localdomain");
  AddToIntMap("message_limit", message_limit, 10);
  AddToBoolMap("disable_auto_forward", disable_auto_forward, false);
  AddToIntMap(kSmtpPortKey, smtp_port, 25);
  AddToBoolMap("smtp_ssl_enabled", smtp_ssl_enabled, false);
  AddToIntMap("smtps_port", smtps_port, 465);
  AddToBoolMap("smtp_tls_enabled", smtp_tls_enabled, false);
  AddToIntMap("smtp_tls_port", smtp_tls_port, 587);
  AddToBoolMap("smtpd_send_local_only", smtpd_send_local_only, false);
  AddToIntMap("max_recipients_per_mail", max_recipients_per_mail, 1000);
  AddToIntMap("max_hops_traveled_per_mail", max_hops_traveled_per_mail, 50);

  AddToBoolMap("max_parallel_connection_per_ip_enabled", max_parallel_connection_per_ip_enabled,
               false);
  AddToIntMap("max_parallel_connection_per_ip", max_parallel_connection_per_ip, 50);
  AddToBoolMap("max_mails_per_min_per_ip_enabled", max_mails_per_min_per_ip_enabled, false);
  AddToIntMap("max_mails_per_min_per_ip", max_mails_per_min_per_ip, 0);
  AddToBoolMap("max_connection_per_min_per_ip_enabled", max_connection_per_min_per_ip_enabled,
               false);
  AddToIntMap("max_connection_per_min_per_ip", max_connection_per_min_per_ip, 0);
  AddToBoolMap("max_junk_command_per_smtp_session_enabled",
               max_junk_command_per_smtp_session_enabled, false);
  AddToIntMap("max_junk_command_per_smtp_session", max_junk_command_per_smtp_session, 100);
  AddToStringMap("smtpd_banner", smtpd_banner, "");
  AddToBoolMap("reject_unknown_recipient_count_exceed", reject_unknown_recipient_count_exceed,
               false);
  AddToIntMap("smtpd_unknown_recipient_count_limit", smtpd_unknown_recipient_count_limit, 100);

  AddToBoolMap("reject_sender_flow_exceed", reject_sender_flow_exceed, false);
  AddToBoolMap("reject_sender_attachment_exceed", reject_sender_attachment_exceed, false);
  AddToBoolMap("reject_sasl_sender_rate_exceed", reject_sasl_sender_rate_exceed, false);
  AddToIntMap("smtpd_sasl_sender_flow_limit", smtpd_sasl_sender_flow_limit, 0);
  AddToIntMap("cleanup_sender_attachment_limit", cleanup_sender_attachment_limit, 0);
  AddToIntMap("smtpd_sasl_sender_rate_limit", smtpd_sasl_sender_rate_limit, 0);
  AddToBoolMap("cleanup_user_attachment_restrict", cleanup_user_attachment_restrict, false);
  AddToBoolMap("smtpd_user_send_flow_restrict", smtpd_user_send_flow_restrict, false);
  AddToBoolMap("smtpd_user_send_quota_restrict", smtpd_user_send_quota_restrict, false);
  AddToBoolMap("smtpd_domain_send_flow_restrict", smtpd_domain_send_flow_restrict, false);
  AddToBoolMap("smtpd_domain_send_quota_restrict", smtpd_domain_send_quota_restrict, false);
  AddToBoolMap("user_policy_disable_auto_forward", user_policy_disable_auto_forward, false);
  AddToStringMap("always_bcc", always_bcc, "");

  AddToBoolMap("smtp_relay_enabled", smtp_relay_enabled, false);
  AddToStringMap("smtp_relay_server", smtp_relay_server, "");
  AddToIntMap("smtp_relay_server_port", smtp_relay_server_port, 25);
  AddToBoolMap("smtp_relay_secure_conn", smtp_relay_secure_conn, false);
  AddToBoolMap("smtp_relay_auth_enabled", smtp_relay_auth_enabled, false);
  AddToStringMap("smtp_relay_account", smtp_relay_account, "");
  AddToStringMap(kRelayPasswordKey, smtp_relay_password, "");

  AddToStringMap("smtp_relay_client_host_type", smtp_relay_client_host_type,
                 R"({"host_type":"none"})");
  AddToStringMap("smtp_relay_client_single", smtp_relay_client_single, "{}");
  AddToStringMap("smtp_relay_client_sender", smtp_relay_client_sender, "[]");
  AddToStringMap("smtp_relay_client_recipient", smtp_relay_client_recipient, "[]");
  AddToStringMap("smtp_relay_host_network", smtp_relay_host_network, "[]");
  AddToStringMap("smtp_relay_host_domain", smtp_relay_host_domain, "[]");

  AddToBoolMap("reject_unauth_pipelining", reject_unauth_pipelining, false);
  AddToBoolMap("reject_unknown_client_hostname", reject_unknown_client_hostname, false);
  AddToBoolMap("reject_non_fqdn_helo_hostname", reject_non_fqdn_helo_hostname, false);
  AddToBoolMap("reject_unknown_helo_hostname", reject_unknown_helo_hostname, false);
  AddToBoolMap("reject_non_fqdn_sender", reject_non_fqdn_sender, false);
  AddToBoolMap("reject_unknown_sender_domain", reject_unknown_sender_domain, false);

  AddToBoolMap("enable_spf_check", enable_spf_check, true);
  AddToBoolMap("reject_spf_soft_fail", reject_spf_soft_fail, false);
  AddToBoolMap("enable_dkim", enable_dkim, false);
  AddToIntMap("dkim_key_min_length", dkim_key_min_length, 1024);
  AddToBoolMap("enable_dmarc", enable_dmarc, false);
  AddToIntMap("postscreen_dnsbl_threshold", postscreen_dnsbl_threshold, 1);
  AddToBoolMap("postscreen_enable", postscreen_enable, false);
  AddToBoolMap("greylist_enable", greylist_enable, false);
  AddToIntMap("greylist_period", greylist_period, 30);
  AddToStringMap("greylist_default_action", greylist_default_action, "greylist");

  AddToStringMap(kAdditionalDomainPrefix, additional_domain, "");
  AddToStringMap(kMultiDomainKey, virtual_multiple_domain, "");
  AddToBoolMap("enable_postmaster", enable_postmaster, true);
}

SmtpConf::~SmtpConf() = default;

int SmtpConf::Load() {
  // An empty key leaves its field alone, and a plain password from before is no cipher text.
  smtp_relay_password.clear();
  std::optional<std::string> password;
  if (Config::Load() >= 0) password = DecipherRelayPassword(smtp_relay_password);
  SetLoaded(password.has_value());
  if (!password) return -1;
  smtp_relay_password = std::move(*password);
  return 0;
}

std::optional<std::map<std::string, std::string>> SmtpConf::StoredFieldTexts() const {
  std::optional<std::string> enciphered = EncipherRelayPassword(smtp_relay_password);
  if (!enciphered) return std::nullopt;
  std::map<std::string, std::string> texts = FieldTexts();
  texts[kRelayPasswordKey] = std::move(*enciphered);
  return texts;
}

int SmtpConf::Save() {
  const std::optional<std::map<std::string, std::string>> texts = StoredFieldTexts();
  return texts ? SaveTexts(*texts) : -1;
}

int SmtpConf::LoadSettings() {
  return RunSteps(*this, {{&SmtpConf::Load, "load config fail"},
                          {&SmtpConf::LoadDomainList, "load domain list load fail"},
                          {&SmtpConf::LoadMultiDomain, "load multiple domain list fail"},
                          {&SmtpConf::LoadPostScreenDNSBLList, "load postscreen dnsbl list fail"},
                          {&SmtpConf::LoadGreylistRuleList, "load greylist rule list fail"}});
}

int SmtpConf::SaveSettings() {
  win_domain_short_name = GetShortDomainName();
  std::optional<std::map<std::string, std::string>> batch = StoredFieldTexts();
  if (!batch) {
    MAILLOG_ERR("config save fail");
    return -1;
  }
  // As if the lists were saved one by one after the fields: the first that is refused stops them.
  struct List {
    const char* key;
    std::optional<std::string> (SmtpConf::*text)() const;
    const char* failure;
  };
  static constexpr List kLists[] = {
      {kDomainListKey, &SmtpConf::DomainListText, "domain list save fail"},
      {kDnsblKey, &SmtpConf::PostScreenDNSBLListText, "postscreen dnsbl list save fail"},
      {kGreylistKey, &SmtpConf::GreylistRuleListText, "greylist rule list save fail"},
  };
  const char* refused = nullptr;
  for (const List& list : kLists) {
    std::optional<std::string> text = (this->*list.text)();
    if (!text) {
      refused = list.failure;
      break;
    }
    (*batch)[list.key] = std::move(*text);
  }

  const bool stored = SaveTexts(*batch) == 0;
  if (!stored) MAILLOG_ERR("config save fail");
  if (refused) MAILLOG_ERR("%s", refused);
  return stored && !refused ? 0 : -1;
}

std::string SmtpConf::GetShortDomainName() const {
  std::string name;
  if (ConvertAuthType(account_type) == AUTH_DOMAIN) ZARVWorkgroupGet(name);
  return name;
}

int SmtpConf::Service(const std::string& action) {
  return RunServiceScript(kPostfixScript, action);
}
