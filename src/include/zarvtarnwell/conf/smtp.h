// The SMTP settings.
//
//   SmtpConf smtp;
//   if (smtp.LoadSettings() < 0) return -1;
//   smtp.smtp_port = 2525;
//   smtp.AddDomain("example.org");
//   return smtp.SaveSettings();

#pragma once

#include <zarvtarnwell/cluster/basic_config.h>

#include <list>
#include <map>
#include <optional>
#include <string>

// An int result is 0, or -1 with a log line, unless said otherwise.
class SmtpConf : public Config {
 public:
  struct PostScreenDNSBL {
    PostScreenDNSBL(const std::string& server, int weight) : server(server), weight(weight) {}

    std::string server;
    int weight;
  };

  // Three texts that the library does not interpret. The second tells one rule from another.
  struct GreylistRule {
    GreylistRule(const std::string& first, const std::string& second, const std::string& third)
        : first(first), second(second), third(third) {}

    std::string first;
    std::string second;
    std::string third;
  };

  // Gives every field its default. Reads nothing.
  SmtpConf();
  ~SmtpConf() override;

  // Reads the fields, and deciphers the relay password. A key that is missing or empty leaves its
  // field as it is, except that the password becomes empty.
  int Load() override;
  // Stores the fields, the relay password enciphered. If that cannot be, nothing is stored.
  int Save() override;

  // Reads the fields and the lists. The keys of the lists must exist, though they may be empty;
  // creating a cluster makes them.
  int LoadSettings();

  // Refreshes win_domain_short_name, then stores the fields and the domain, DNSBL and greylist
  // lists, in that order, as one batch: a save that changes nothing only asks the backend once. A
  // list that the save refuses (see the lists' own saves) is left as it is, with those after it;
  // the rest is stored all the same. If the password cannot be enciphered, nothing is stored.
  int SaveSettings();

  // The host's workgroup if account_type is "win", else empty.
  std::string GetShortDomainName() const;

  // Runs the Postfix script as root with `action` ("start", "stop", "reload", ...). Returns its
  // exit status, or -1 if it did not start.
  static int Service(const std::string& action);

  // The lists are stored as items joined by ", ", the pieces of an item joined by "|", without any
  // escaping. Saving a list with an item that would not read back as it is (an empty text, a
  // separator in it, a DNSBL or greylist item above 1,023 bytes) fails and leaves its key alone.
  // Loading skips, with a log line, an item that has too few pieces.

  std::list<std::string>& GetCanonicalDomain() { return domains_; }
  // Appends, also if the name is there already.
  void AddDomain(const std::string& name);
  // Removes every entry of that name.
  void DeleteDomain(const std::string& name);
  // A failure leaves the list as it was.
  int LoadDomainList();
  int SaveDomainList();

  // The local domains by id, parsed from virtual_multiple_domain. Changes to it are never saved.
  std::map<int, std::string>& GetMultiDomainMap() { return multi_domains_; }
  // Adds the stored domains to the map. An id that is no number fails, and nothing is added.
  int LoadMultiDomain();
  // False, with the second argument unchanged, if the map has no such domain.
  bool GetDomainName(const int& id, std::string& name) const;
  bool GetDomainId(const std::string& name, int& id) const;
  // Reads the further names of a domain from the store. A failure leaves `names` empty.
  int GetAdditionalDomainList(const int& id, std::list<std::string>& names) const;
  // Whether the map has this id.
  bool IsLocalDomain(const int& id) const;
  // Whether a name, in UTF-8 or punycode, is a domain of the map or a further name of one. ASCII
  // case counts.
  bool IsLocalDomain(const std::string& domain) const;

  std::list<PostScreenDNSBL>& GetPostScreenDNSBLList() { return dnsbls_; }
  // Appends, unless the list has the trimmed server. Saving trims every server.
  void AddPostScreenDNSBL(const std::string& server, int weight);
  // Appends each entry whose server, exactly as given, the list does not have yet.
  void AddPostScreenDNSBLs(const std::list<PostScreenDNSBL>& entries);
  void ClearPostScreenDNSBL();
  // A failure leaves the list empty.
  int LoadPostScreenDNSBLList();
  int SavePostScreenDNSBLList();

  std::list<GreylistRule>& GetGreylistRuleList() { return greylist_rules_; }
  // Append each rule whose second text the list does not have yet.
  void AddGreylistRule(const std::string& first, const std::string& second,
                       const std::string& third);
  void AddGreylistRules(const std::list<GreylistRule>& rules);
  void ClearGreylistRule();
  // A failure leaves the list empty.
  int LoadGreylistRuleList();
  int SaveGreylistRuleList();

 private:
  // The fields as Save stores them, the relay password enciphered. Nothing, with a log line, if it
  // cannot be.
  std::optional<std::map<std::string, std::string>> StoredFieldTexts() const;
  // How each list is stored. Nothing, with a log line, if the list's save would refuse it.
  std::optional<std::string> DomainListText() const;
  std::optional<std::string> PostScreenDNSBLListText() const;
  std::optional<std::string> GreylistRuleListText() const;

  std::list<std::string> domains_;
  std::map<int, std::string> multi_domains_;
  std::list<PostScreenDNSBL> dnsbls_;
  std::list<GreylistRule> greylist_rules_;

 public:
  // One field for each key, and named after it.

  bool smtp_enabled;
  std::string account_type;           // "local", "win" or "ldap"
  std::string acc_domain_name;        // the LDAP domain
  std::string win_domain_short_name;  // set by SaveSettings

  // Authentication.
  bool smtp_auth_enabled;
  bool smtp_ignore_lan_auth;  // the local networks relay without logging in
  bool smtp_security_auth;
  bool restrict_sender;
  bool smtp_skip_restrict_sender;

  // Names, ports and messages.
  std::string smtp_hostname;
  std::string smtp_main_domain;
  int message_limit;
  bool disable_auto_forward;
  int smtp_port;
  bool smtp_ssl_enabled;
  int smtps_port;
  bool smtp_tls_enabled;
  int smtp_tls_port;
  bool smtpd_send_local_only;
  int max_recipients_per_mail;
  int max_hops_traveled_per_mail;

  // Limits on clients, each behind its switch.
  bool max_parallel_connection_per_ip_enabled;
  int max_parallel_connection_per_ip;
  bool max_mails_per_min_per_ip_enabled;
  int max_mails_per_min_per_ip;
  bool max_connection_per_min_per_ip_enabled;
  int max_connection_per_min_per_ip;
  bool max_junk_command_per_smtp_session_enabled;
  int max_junk_command_per_smtp_session;
  std::string smtpd_banner;
  bool reject_unknown_recipient_count_exceed;
  int smtpd_unknown_recipient_count_limit;

  // Limits on senders.
  bool reject_sender_flow_exceed;
  bool reject_sender_attachment_exceed;
  bool reject_sasl_sender_rate_exceed;
  int smtpd_sasl_sender_flow_limit;
  int cleanup_sender_attachment_limit;
  int smtpd_sasl_sender_rate_limit;
  bool cleanup_user_attachment_restrict;
  bool smtpd_user_send_flow_restrict;
  bool smtpd_user_send_quota_restrict;
  bool smtpd_domain_send_flow_restrict;
  bool smtpd_domain_send_quota_restrict;
  bool user_policy_disable_auto_forward;
  std::string always_bcc;

  // The one relay server.
  bool smtp_relay_enabled;
  std::string smtp_relay_server;
  int smtp_relay_server_port;
  bool smtp_relay_secure_conn;
  bool smtp_relay_auth_enabled;
  std::string smtp_relay_account;
  std::string smtp_relay_password;  // in the clear here, enciphered in the store; 242 bytes at most

  // JSON texts. RelayHost reads and writes the first four, RelayClient the last two.
  std::string smtp_relay_client_host_type;
  std::string smtp_relay_client_single;
  std::string smtp_relay_client_sender;
  std::string smtp_relay_client_recipient;
  std::string smtp_relay_host_network;
  std::string smtp_relay_host_domain;

  // Postfix's restrictions of the same names.
  bool reject_unauth_pipelining;
  bool reject_unknown_client_hostname;
  bool reject_non_fqdn_helo_hostname;
  bool reject_unknown_helo_hostname;
  bool reject_non_fqdn_sender;
  bool reject_unknown_sender_domain;

  // Checks of the sender.
  bool enable_spf_check;
  bool reject_spf_soft_fail;
  bool enable_dkim;
  int dkim_key_min_length;
  bool enable_dmarc;
  int postscreen_dnsbl_threshold;
  bool postscreen_enable;
  bool greylist_enable;
  int greylist_period;
  std::string greylist_default_action;

  std::string additional_domain;        // the key "additional_domain-", without an id
  std::string virtual_multiple_domain;  // "1/example.org, 2/example.net"
  bool enable_postmaster;
};
