// An entry of an import task's log.

#pragma once

#include <syslog.h>

#include <ctime>
#include <string>

namespace ZARV::ORVEXA_SERVER {

struct MigrationLog {
  // "Emergency" for 0 to "Debug" for 7, else "Unknown".
  static std::string convertToSeverityStr(int severity);

  std::tm time = {};  // local
  int severity = 0;   // a syslog level: LOG_ERR, ...
  // Both are "-" for an event of the whole task.
  std::string src_acnt;
  std::string dest_acnt;
  std::string event;
};

}  // namespace ZARV::ORVEXA_SERVER
