// The host's system log.

#pragma once

// The category of the mail package's lines.
inline constexpr int kSyslogCategoryMail = 14;

// Sends one line at a syslog level (LOG_ERR, ...). Lines of kSyslogCategoryMail go to the mail
// facility, all others to the user facility.
void ZARVSyslogSend(int category, int level, const char* text);
