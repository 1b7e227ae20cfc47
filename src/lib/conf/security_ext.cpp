#include <zarvtarnwell/conf/security_ext.h>

#include <zarvtarnwell/core/exception.h>

namespace zarvtarnwell::conf {

SecurityExt::SecurityExt(bool load) {
  if (load) LoadSettings();
}

SecurityExt::SecurityExt(SecurityConf& security, MimeDefangConf& mimedefang, SmtpConf& smtp,
                         bool load)
    : security_(&security), mimedefang_(&mimedefang), smtp_(&smtp) {
  if (load) LoadSettings();
}

void SecurityExt::LoadSettings() {
  if (!security_->IsLoaded() && security_->LoadSettings() < 0) {
    throw LOG_EXCEPTION(kLoadSecuritySettings, "");
  }
  if (!mimedefang_->IsLoaded() && mimedefang_->LoadSettings() < 0) {
    throw LOG_EXCEPTION(kLoadMimeDefangSettings, "");
  }
  if (!smtp_->IsLoaded() && smtp_->LoadSettings() < 0) {
    // Its fields may have loaded without its lists, which the next call must not take for success.
    smtp_->SetLoaded(false);
    throw LOG_EXCEPTION(kLoadSmtpSettings, "");
  }
  loaded_ = true;
}

bool SecurityExt::BitDefenderSelected() const {
  constexpr char kEngine[] = "bitdefender";
  return security_->spam_engine == kEngine && security_->anti_virus_engine == kEngine;
}

bool SecurityExt::BitDefenderEnabled() const {
  return BitDefenderSelected() && (security_->spam_enable || security_->anti_virus_enable);
}

bool SecurityExt::SpamUseAutoLearn() const {
  return security_->spam_enable && security_->spam_auto_learn && !BitDefenderSelected();
}

bool SecurityExt::SpamReportEnable() const {
  return SpamUseAutoLearn() && mimedefang_->spam_report_enable;
}

bool SecurityExt::ReportAutolearnEnable() const {
  return SpamReportEnable() && mimedefang_->report_autolearn_enable;
}

bool SecurityExt::SpamUseAutoWhitelist() const {
  return security_->spam_auto_whitelist && !BitDefenderSelected();
}

bool SecurityExt::SpamEnableDangerContentScan() const {
  return security_->enable_dangerous_content_scan && !BitDefenderSelected();
}

bool SecurityExt::SpamFindPhishingFraud() const {
  return SpamEnableDangerContentScan() && security_->find_phishing_fraud;
}

bool SecurityExt::GreylistEnable() const {
  return smtp_->greylist_enable && !BitDefenderSelected();
}

}  // namespace zarvtarnwell::conf
