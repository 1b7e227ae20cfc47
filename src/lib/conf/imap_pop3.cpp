#include <zarvtarnwell/conf/imap_pop3.h>

#include <zarvtarnwell/platform/package/paths.h>
#include <zarvtarnwell/platform/package/setting_keys.h>

#include "conf/common.h"

using namespace zarvtarnwell;
using namespace zarvtarnwell::conf;

ImapPop3Conf::ImapPop3Conf() {
  AddToBoolMap("imap_enabled", imap_enabled, false);
  AddToBoolMap("imaps_enabled", imaps_enabled, false);
  AddToBoolMap("pop3_enabled", pop3_enabled, false);
  AddToBoolMap("pop3s_enabled", pop3s_enabled, false);
  AddToBoolMap("imap_pop3_security_auth", imap_pop3_security_auth, true);
  AddToBoolMap("enable_dovecot_auth_deny", enable_dovecot_auth_deny, false);
  AddToBoolMap("enable_dovecot_auth_local", enable_dovecot_auth_local, false);

  AddToBoolMap("fts_enabled", fts_enabled, true);
  AddToBoolMap("jieba_enabled", jieba_enabled, false);
  AddToBoolMap("fts_member_limit", fts_member_limit, false);
  AddToBoolMap("fts_member_default_allowed", fts_member_default_allowed, true);

  AddToBoolMap("mailbox_enable_system_quota", mailbox_enable_system_quota, false);

  AddToStringMap(kFtsAllowedUserKey, fts_allowed_user, "");
  AddToStringMap(kFtsAllowedGroupKey, fts_allowed_group, "");
  AddToStringMap(kFtsForbiddenUserKey, fts_forbidden_user, "");
  AddToStringMap(kFtsForbiddenGroupKey, fts_forbidden_group, "");

  AddToIntMap("max_userip_conn", max_userip_conn, 30);
  AddToIntMap("max_redirects", max_redirects, 4);

  AddToUnsignedLongLongIntMap("mailbox_system_quota", mailbox_system_quota, 0);
  AddToUnsignedLongLongIntMap("mailbox_system_quota_warning", mailbox_system_quota_warning, 0);
}

ImapPop3Conf::~ImapPop3Conf() = default;

int ImapPop3Conf::LoadSettings() { return Load(); }

int ImapPop3Conf::SaveSettings() { return SaveFields(*this); }

int ImapPop3Conf::Service(const std::string& action) {
  return RunServiceScript(kDovecotScript, action);
}
