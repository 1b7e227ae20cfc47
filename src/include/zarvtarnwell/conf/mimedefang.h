// The settings of the MIMEDefang mail filter.

#pragma once

#include <zarvtarnwell/cluster/basic_config.h>

#include <string>

namespace zarvtarnwell::conf {

class MimeDefangConf : public Config {
 public:
  // Gives every field its default. Reads nothing.
  MimeDefangConf();
  ~MimeDefangConf() override;

  // Reads the fields; a key that is missing or empty leaves its field as it is. Returns 0.
  int LoadSettings();
  // Stores all fields. Returns 0, or -1 with a log line; some may have been stored even so.
  int SaveSettings();

  // One field for each key, and named after it.

  // Whether users may report spam and ham by mailing it to these accounts.
  bool spam_report_enable;
  std::string spam_report_account;
  std::string ham_report_account;

  // Whether, and at what time of day, the reported mail is learned.
  bool report_autolearn_enable;
  int report_autolearn_hour;
  int report_autolearn_minute;

  // Stored as it is.
  std::string mimedefang_disclaimers;
};

}  // namespace zarvtarnwell::conf
