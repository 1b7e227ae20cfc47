// What the library and the vacation program must agree on.

#pragma once

#include <zarvtarnwell/platform/os/local_time.h>
#include <zarvtarnwell/platform/os/text.h>

#include <ctime>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#pragma GCC visibility push(hidden)
namespace zarvtarnwell::personal {

// A message is the file ".<sender>.msg" of the mail directory.
inline constexpr std::string_view kMessageSuffix = ".msg";
// Stands for the sender in the name of the default message.
inline constexpr char kDefaultSender[] = "vacation";
// Whom the program has answered.
inline constexpr char kVacationDB[] = "/.vacation.db";

// Empty for a sender that would lead to another file.
inline std::string MessagePath(const std::string& dir, const std::string& sender) {
  if (sender.find_first_of(std::string_view("/\0", 2)) != std::string::npos) return "";
  return dir + "/." + sender + std::string(kMessageSuffix);
}

inline std::vector<std::string> TrimmedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.emplace_back(TrimSpace(line));
  return lines;
}

inline constexpr std::string_view kSubjectField = "Subject:";

// See Personal::GetSubjectMsg.
inline void ParseMessage(const std::string& text, std::string& subject, std::string& body) {
  bool has_subject = false;
  for (const std::string& line : TrimmedLines(text)) {
    if (line.empty() || line.starts_with('#')) {
      body += "\r\n";
    } else if (has_subject) {
      body += line + "\r\n";
    } else if (line.starts_with(kSubjectField)) {
      subject = line.substr(kSubjectField.size());
      has_subject = true;
    }
  }
}

// The program's options for the reply period, each followed by a local time.
inline constexpr char kBeginOption[] = "-b";
inline constexpr char kEndOption[] = "-e";
inline constexpr char kTimeFormat[] = "%Y/%m/%d-%H:%M:%S";

// Empty for a time that no calendar has.
inline std::string FormatReplyTime(time_t time) {
  tm local{};
  char text[64];
  return {text, localtime_r(&time, &local) ? strftime(text, sizeof text, kTimeFormat, &local) : 0};
}

// The time, or the midnight of the date, that `text` begins with; else -1. A time that the clock
// shows twice or skips is read as LocalTimeToInstant reads it, by the library and the program
// alike.
inline time_t ParseReplyTimeText(const char* text) {
  for (const char* format : {kTimeFormat, "%Y/%m/%d"}) {
    tm local{};
    if (strptime(text, format, &local)) return LocalTimeToInstant(local).value_or(-1);
  }
  return -1;
}

// The time after the last `option` among the words of a command; else -1.
inline time_t ReplyTimeOption(const std::vector<std::string>& words, std::string_view option) {
  time_t time = -1;
  for (size_t i = 0; i < words.size(); ++i) {
    if (words[i] != option) continue;
    time = i + 1 < words.size() ? ParseReplyTimeText(words[i + 1].c_str()) : -1;
  }
  return time;
}

}  // namespace zarvtarnwell::personal
#pragma GCC visibility pop
