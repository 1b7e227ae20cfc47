#include <zarvtarnwell/conf/analyzer.h>

#include <zarvtarnwell/platform/package/store_reader.h>

namespace {

std::string SettingOr(const char* key, const char* fallback) {
  std::string value;
  return mailConfGet(key, value) < 0 ? fallback : value;
}

}  // namespace

bool isSettingYes(const std::string& value) { return value == "yes"; }

const CheckItem gCheckList[] = {
    {"smtp_auth_enabled", "no", nullptr, isSettingYes},
    {"restrict_sender", "no", "smtp_auth_enabled", isSettingYes},
    {"spam_enable", "no", nullptr, isSettingYes},
    {"anti_virus_enable", "no", nullptr, isSettingYes},
    {"reject_unauth_pipelining", "no", nullptr, isSettingYes},
    {"reject_non_fqdn_helo_hostname", "no", nullptr, isSettingYes},
    {"reject_unknown_helo_hostname", "no", nullptr, isSettingYes},
    {"reject_non_fqdn_sender", "no", nullptr, isSettingYes},
    {"reject_unknown_sender_domain", "no", nullptr, isSettingYes},
    {},
};

int Analyzer::Analyze(std::list<Result>& results) const {
  for (const CheckItem* item = list_; item->check; ++item) {
    if (item->depends_on && SettingOr(item->depends_on, "no") == "no") continue;
    const bool safe = item->check(SettingOr(item->key, item->default_value));
    results.emplace_back(item->key, safe ? "good" : "warning");
  }
  return 0;
}
