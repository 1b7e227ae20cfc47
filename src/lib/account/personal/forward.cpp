// Personal: construction and the forwarding file.

#include <zarvtarnwell/account/personal.h>

#include <zarvtarnwell/account/account_paths.h>
#include <zarvtarnwell/conf/account_name.h>
#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/platform/os/random.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "account/personal/mail_dir.h"
#include "account/personal/reply_format.h"
#include "policy/delivery_target.h"

using namespace zarvtarnwell;
using namespace zarvtarnwell::personal;

namespace {

constexpr char kVacationProgram[] = "/var/packages/Orvexa-Server/target/bin/vacation";

// Postfix reads a forwarding file in pieces of its line_length_limit, which the package leaves at
// 2,048 bytes, and takes each piece for a line of its own: the rest of a longer line would be read
// as destinations that nobody wrote, a command among them. The line ending is not counted.
constexpr size_t kPostfixLineLimit = 2048;

// Puts a backslash before each character that `plain` does not accept.
template <class Predicate>
std::string Escape(std::string_view text, Predicate plain) {
  std::string escaped;
  for (const char c : text) {
    if (!plain(c)) escaped += '\\';
    escaped += c;
  }
  return escaped;
}

// Whether a character means nothing special, either to Postfix or to a shell.
bool IsOrdinary(char c) {
  return static_cast<unsigned char>(c) >= 0x80 || kAlphanumerics.find(c) != std::string::npos ||
         std::string_view("._+-").find(c) != std::string::npos;
}

// The backslash in front, which asks for local delivery, also escapes the first character.
std::string KeepCopyLine(const std::string& name) {
  return "\\" + name.substr(0, 1) + Escape(name.substr(1), IsOrdinary);
}

// What Postfix undoes of the quotes around a command.
std::string EscapeQuoted(std::string_view text) {
  return Escape(text, [](char c) { return c != '"' && c != '\\'; });
}

// The line up to the reply times: the name is escaped twice, as Postfix undoes the quotes around
// the line, and a shell the rest.
std::string VacationLineStart(const std::string& name) {
  return "\"|" + EscapeQuoted(kVacationProgram + (" " + Escape(name, IsOrdinary)));
}

std::string VacationLine(const std::string& name, time_t begin, time_t end) {
  std::string options;
  for (const auto& [option, time] : {std::pair(kBeginOption, begin), std::pair(kEndOption, end)}) {
    if (time > 0) options += std::string(" ") + option + " " + FormatReplyTime(time);
  }
  return VacationLineStart(name) + EscapeQuoted(options) + "\"";
}

// The lines that ask for local delivery and start the vacation program are known by the very form
// that this code gives them, and so is the plain form that earlier releases wrote for the same
// name. A destination that merely looks like them, such as "\carol" or an address that holds
// "/bin/vacation", stays a destination.
bool IsKeepCopyLine(std::string_view line, const std::string& name) {
  return line == KeepCopyLine(name) || line == "\\" + name;
}

// Whether `options` is nothing but reply times, each " -b TIME" or " -e TIME".
bool AreReplyTimes(std::string_view options) {
  const std::string begin = std::string(" ") + kBeginOption + " ";
  const std::string end = std::string(" ") + kEndOption + " ";
  while (!options.empty()) {
    if (!options.starts_with(begin) && !options.starts_with(end)) return false;
    options.remove_prefix(begin.size());  // as long as `end`
    const size_t time_size = std::min(options.find_first_of(" \"\\"), options.size());
    if (time_size == 0) return false;
    options.remove_prefix(time_size);
  }
  return true;
}

bool IsVacationLine(std::string_view line, const std::string& name) {
  const std::string plain_start = "\"|" + std::string(kVacationProgram) + " " + name;
  for (const std::string& start : {VacationLineStart(name), plain_start}) {
    if (line.size() > start.size() && line.starts_with(start) && line.ends_with('"') &&
        AreReplyTimes(line.substr(start.size(), line.size() - start.size() - 1))) {
      return true;
    }
  }
  return false;
}

// See Personal::GetForwardAddress.
void ParseDestinations(const std::vector<std::string>& lines, const std::string& name,
                       std::string& address, bool& keep_copy) {
  for (const std::string& line : lines) {
    if (line.empty() || line.starts_with('#') || IsVacationLine(line, name)) continue;
    if (!IsKeepCopyLine(line, name)) {
      address = line;
      return;
    }
    keep_copy = true;
  }
}

}  // namespace

Personal::Personal(const std::string& user) : user_(user) {
  try {
    valid_ = Load();
  } catch (const std::exception& error) {  // from damaged settings
    MAILLOG_ERR("%s cannot load settings: %s", user.c_str(), error.what());
    valid_ = false;
  }
  // No user region can be entered with this, so no file is touched.
  if (!valid_) uid_ = -1;
}

bool Personal::Load() {
  if (user_.empty()) {
    MAILLOG_ERR("Bad parameter");
    return false;
  }
  if (const int type = userTypeCheck(user_); type < 0) {
    if (type == -2) error_key_ = "acc_type_unsupport";
    return false;
  }
  if (ZARVUserGetUGID(user_, uid_, gid_) < 0) {
    MAILLOG_ERR("get %s uid, gid fail", user_.c_str());
    return false;
  }
  std::string dir;
  if (mailDirPathGet(user_, dir) < 0) {
    MAILLOG_ERR("%s cannot get mailDirPath", user_.c_str());
    return false;
  }
  if (EnsureMailDir(dir, uid_, gid_) != 0) {
    MAILLOG_ERR("%s cannot create mailDirPath %s", dir.c_str(), strerror(errno));
    return false;
  }
  mail_dir_ = dir;

  const std::optional<std::string> content = ReadAsUser(uid_, gid_, mail_dir_ + kForwardFile);
  if (!content) {
    if (errno == ENOENT) return true;
    MAILLOG_ERR("Can not open Forward file.");
    MAILLOG_ERR("GetForwardAddress() failed");
    error_key_ = "no_user_home";
    return false;
  }
  const std::string name = TrimDomainName(user_);
  const std::vector<std::string> lines = TrimmedLines(*content);
  for (const std::string& line : lines) {
    if (!IsVacationLine(line, name)) continue;
    reply_ = true;
    ParseReplyTime(line.c_str());
    break;
  }
  ParseDestinations(lines, name, forward_address_, keep_copy_);
  forward_ = !forward_address_.empty();
  keep_copy_ = keep_copy_ && forward_;
  return true;
}

int Personal::GetForwardAddress(const std::string& path, std::string& address, bool& keep_copy) {
  const std::optional<std::string> content = ReadAsUser(uid_, gid_, path);
  if (!content) {
    MAILLOG_ERR("Can not open Forward file.");
    return -1;
  }
  ParseDestinations(TrimmedLines(*content), TrimDomainName(user_), address, keep_copy);
  return 0;
}

void Personal::ParseReplyTime(const char* line) {
  WLIBSZLIST words;
  if (line) WLIBCStrTok(line, " ", words);
  reply_begin_ = ReplyTimeOption(words, kBeginOption);
  reply_end_ = ReplyTimeOption(words, kEndOption);
}

void Personal::setForwardAddr(const std::string& addresses) {
  if (addresses.size() > kPostfixLineLimit) {
    // Not quoted: the log would cut it, and the reason with it.
    MAILLOG(LOG_ALERT, "Cannot set forward address of %zu bytes: Postfix reads %zu as one line",
            addresses.size(), kPostfixLineLimit);
  } else if (HasLineBreak(addresses) || IsCommandFileOrInclude(addresses)) {
    MAILLOG(LOG_ALERT, "Cannot set forward address [%s]: forward address cannot start with '|'",
            addresses.c_str());
  } else if (IsKeepCopyLine(TrimSpace(addresses), TrimDomainName(user_))) {
    // It would read back as keeping a copy, and forwarding nothing.
    MAILLOG(LOG_ALERT, "Cannot set forward address [%s]: it is the line that keeps a copy",
            addresses.c_str());
  } else {
    forward_address_ = addresses;
  }
}

int Personal::writeToFWD(const std::string& path) {
  // With only the vacation program in the file, the mail itself would be delivered nowhere.
  const size_t first = forward_address_.find_first_not_of(" \t,");
  const bool forwards = forward_ && first != std::string::npos && forward_address_[first] != '#';

  std::vector<std::string> lines;
  if (keep_copy_ || reply_) {
    const std::string name = TrimDomainName(user_);
    if (name.empty() || HasControlCharacter(name) || IsCommandFileOrInclude(name)) {
      MAILLOG_ERR("account name [%s] cannot stand in a forward file", name.c_str());
      return -1;
    }
    if (keep_copy_ || !forwards) lines.push_back(KeepCopyLine(name));
    if (reply_) lines.push_back(VacationLine(name, reply_begin_, reply_end_));
  }
  if (forward_) lines.push_back(forward_address_);

  std::string content;
  for (const std::string& line : lines) {
    // A very long account name, or destinations read from a file written by hand.
    if (line.size() > kPostfixLineLimit) {
      MAILLOG_ERR("a line of %zu bytes cannot stand in a forward file", line.size());
      return -1;
    }
    content += line + "\n";
  }
  return WriteFile(path, content, kForwardType);
}

int Personal::save() {
  const std::string path = mail_dir_ + kForwardFile;
  if (!forward_ && !reply_) {
    const int removed = RemoveFile(path);
    if (removed > 0) DeleteFileWithKey(kForwardType);
    return removed < 0 ? -1 : 0;
  }
  const int written = writeToFWD(path);
  if (written == -1) MAILLOG_ERR("Can not write to Forward file.");
  return written;
}
