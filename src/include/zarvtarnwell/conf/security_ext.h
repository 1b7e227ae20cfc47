// Which spam features are in effect, given the security, filter and SMTP settings together.

#pragma once

#include <zarvtarnwell/conf/mimedefang.h>
#include <zarvtarnwell/conf/security.h>
#include <zarvtarnwell/conf/smtp.h>

namespace zarvtarnwell::conf {

class SecurityExt {
 public:
  // A view on settings objects of its own, or on the caller's, which must outlive it. With `load`
  // it calls LoadSettings.
  explicit SecurityExt(bool load);
  SecurityExt(SecurityConf& security, MimeDefangConf& mimedefang, SmtpConf& smtp, bool load);
  SecurityExt(const SecurityExt&) = delete;
  SecurityExt& operator=(const SecurityExt&) = delete;

  // Loads those of the three objects that are not loaded yet. Throws LogException with
  // kLoadSecuritySettings, kLoadMimeDefangSettings or kLoadSmtpSettings.
  void LoadSettings();
  // Whether LoadSettings has succeeded.
  bool IsLoaded() const { return loaded_; }

  // The questions look at the fields as they stand, and load nothing.

  // Bitdefender is the engine for both spam and viruses.
  bool BitDefenderSelected() const;
  // It is, and one of the two scans is on.
  bool BitDefenderEnabled() const;

  // The built-in features. All are off while Bitdefender is selected. Each of the first three
  // needs the one before it, and the first needs spam_enable.
  bool SpamUseAutoLearn() const;
  bool SpamReportEnable() const;
  bool ReportAutolearnEnable() const;
  bool SpamUseAutoWhitelist() const;
  bool SpamEnableDangerContentScan() const;
  // Needs the dangerous-content scan.
  bool SpamFindPhishingFraud() const;
  bool GreylistEnable() const;

 private:
  SecurityConf own_security_;
  MimeDefangConf own_mimedefang_;
  SmtpConf own_smtp_;
  SecurityConf* security_ = &own_security_;
  MimeDefangConf* mimedefang_ = &own_mimedefang_;
  SmtpConf* smtp_ = &own_smtp_;
  bool loaded_ = false;
};

}  // namespace zarvtarnwell::conf
