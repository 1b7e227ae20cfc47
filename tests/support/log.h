// The node's system log: all that was sent to its /dev/log.
//
// A line is there as soon as the call that logged it has returned, so no check needs to wait.
// The log of a test that fails is printed with it.

#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

namespace sandbox {

struct LogLine {
  int facility;      // LOG_MAIL, ...
  int priority;      // LOG_ERR, ...
  std::string tag;   // the sender's name, without its process id
  std::string text;  // the message
};

std::ostream& operator<<(std::ostream& stream, const LogLine& line);

// Oldest first.
std::vector<LogLine> ReadLog();

// Whether the text of some line (of that priority) contains `part`.
bool Logged(std::string_view part);
bool Logged(int priority, std::string_view part);

void ClearLog();

}  // namespace sandbox
