/*
 * Loads the report settings from the mail configuration and writes them back. LoadSetting builds a
 * Reporter through Load, and SaveSetting gathers the values in one map for a single mailConfSet.
 * The SMTP port and the sender are only read, never saved.
 */
#include <zarvtarnwell/report/reporter.h>

#include <zarvtarnwell/cluster/config_store.h>
#include <zarvtarnwell/platform/package/setting_keys.h>
#include <zarvtarnwell/platform/package/store_reader.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>

using zarvtarnwell::kMainDomainKey;
using zarvtarnwell::kSmtpPortKey;

namespace {

constexpr char kFirstRecipientKey[] = "report_rcpt_1";
constexpr char kSecondRecipientKey[] = "report_rcpt_2";
constexpr char kEnabledKey[] = "report_enable_report";
constexpr char kHourKey[] = "report_time_hour";
constexpr char kMinuteKey[] = "report_time_min";

constexpr char kSenderName[] = "Orvexa";
constexpr char kSenderLocalPart[] = "mail-report";

std::optional<std::string> Setting(const char* key) {
  std::string value;
  if (mailConfGet(key, value) < 0) return std::nullopt;
  return value;
}

// The number that the text begins with; 0 if there is none.
long LeadingNumber(const std::string& text) { return strtol(text.c_str(), nullptr, 10); }

}  // namespace

Reporter Reporter::LoadSetting() {
  Reporter reporter;
  // Only an unreadable SMTP port gets here; the other settings fall back to empty text or 0.
  if (reporter.Load() < 0) throw std::runtime_error("load report setting fail");
  return reporter;
}

// Failures are thrown as const char*, not as the std::runtime_error of LoadSetting, so a caller
// needs a handler for each.
void Reporter::SaveSetting() const {
  std::map<std::string, std::string> settings = {
      {kFirstRecipientKey, first_recipient_},
      {kSecondRecipientKey, second_recipient_},
      {kEnabledKey, enabled_ ? "yes" : "no"},
  };
  if (SaveReportTime(settings) < 0) throw "save report time fail";
  if (mailConfSet(settings) < 0) throw "save config fail";
}

int Reporter::Load() {
  first_recipient_ = Setting(kFirstRecipientKey).value_or("");
  second_recipient_ = Setting(kSecondRecipientKey).value_or("");
  if (LoadSMTPSetting() < 0) return -1;
  // Exactly "yes" enables; a missing key compares unequal and disables.
  enabled_ = Setting(kEnabledKey) == "yes";
  LoadReportTime();
  return LoadSender();
}

int Reporter::LoadSMTPSetting() {
  const std::optional<std::string> port = Setting(kSmtpPortKey);
  if (!port) return -1;
  smtp_.port = LeadingNumber(*port);
  return 0;
}

int Reporter::LoadReportTime() {
  time_.hour = LeadingNumber(Setting(kHourKey).value_or(""));
  time_.minute = LeadingNumber(Setting(kMinuteKey).value_or(""));
  return 0;
}

int Reporter::LoadSender() {
  sender_ = {kSenderName, kSenderLocalPart + ("@" + Setting(kMainDomainKey).value_or(""))};
  return 0;
}

int Reporter::SaveReportTime(std::map<std::string, std::string>& settings) const {
  settings[kHourKey] = std::to_string(time_.hour);
  settings[kMinuteKey] = std::to_string(time_.minute);
  return 0;
}
