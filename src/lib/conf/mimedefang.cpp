#include <zarvtarnwell/conf/mimedefang.h>

#include "conf/common.h"

namespace zarvtarnwell::conf {

MimeDefangConf::MimeDefangConf() {
  AddToBoolMap("spam_report_enable", spam_report_enable, false);
  AddToStringMap("spam_report_account", spam_report_account, "");
  AddToStringMap("ham_report_account", ham_report_account, "");

  AddToBoolMap("report_autolearn_enable", report_autolearn_enable, false);
  AddToIntMap("report_autolearn_hour", report_autolearn_hour, 0);
  AddToIntMap("report_autolearn_minute", report_autolearn_minute, 0);

  AddToStringMap("mimedefang_disclaimers", mimedefang_disclaimers, "");
}

MimeDefangConf::~MimeDefangConf() = default;

int MimeDefangConf::LoadSettings() { return Load(); }

int MimeDefangConf::SaveSettings() { return SaveFields(*this); }

}  // namespace zarvtarnwell::conf
