// The IMAP and POP3 settings.

#pragma once

#include <zarvtarnwell/cluster/basic_config.h>

#include <string>

class ImapPop3Conf : public Config {
 public:
  // Gives every field its default. Reads nothing.
  ImapPop3Conf();
  ~ImapPop3Conf() override;

  // Reads the fields; a key that is missing or empty leaves its field as it is. Returns 0.
  virtual int LoadSettings();
  // Stores all fields. Returns 0, or -1 with a log line; some may have been stored even so.
  virtual int SaveSettings();

  // Runs the Dovecot script as root with `action`. Returns its exit status, or -1 if it did not
  // start.
  static int Service(const std::string& action);

  // One field for each key, and named after it.

  bool imap_enabled;
  bool imaps_enabled;
  bool pop3_enabled;
  bool pop3s_enabled;
  bool imap_pop3_security_auth;
  bool enable_dovecot_auth_deny;
  bool enable_dovecot_auth_local;

  // Full-text search.
  bool fts_enabled;
  bool jieba_enabled;     // Chinese word segmentation
  bool fts_member_limit;  // whether the lists below apply
  bool fts_member_default_allowed;

  // Whether mailbox_system_quota applies.
  bool mailbox_enable_system_quota;

  // Who may use full-text search: uids or gids joined by ",". See ftsRuleMapSet.
  std::string fts_allowed_user;
  std::string fts_allowed_group;
  std::string fts_forbidden_user;
  std::string fts_forbidden_group;

  int max_userip_conn;
  int max_redirects;

  // In bytes, for a mailbox that has no quota of its own.
  unsigned long long mailbox_system_quota;
  unsigned long long mailbox_system_quota_warning;
};
