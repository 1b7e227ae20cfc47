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

// Any vacation program counts, not only the package's.
bool IsVacationLine(const std::string& line) {
  return line.find("/bin/vacation") != std::string::npos;
}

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

// The name is escaped twice: Postfix undoes the quotes around the line, and a shell the rest.
std::string VacationLine(const std::string& name, time_t begin, time_t end) {
  std::string command = kVacationProgram + (" " + Escape(name, IsOrdinary));
  for (const auto& [option, time] : {std::pair(kBeginOption, begin), std::pair(kEndOption, end)}) {
    if (time > 0) command += std::string(" ") + option + " " + FormatReplyTime(time);
  }
  return "\"|" + Escape(command, [](char c) { return c != '"' && c != '\\'; }) + "\"";
}

// See Personal::GetForwardAddress.
void ParseDestinations(const std::vector<std::string>& lines, std::string& address,
                       bool& keep_copy) {
  for (const std::string& line : lines) {
    if (line.empty() || line.starts_with('#') || IsVacationLine(line)) continue;
    if (!line.starts_with('\\')) {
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
  const std::vector<std::string> lines = TrimmedLines(*content);
  if (const auto line = std::ranges::find_if(lines, IsVacationLine); line != lines.end()) {
    reply_ = true;
    ParseReplyTime(line->c_str());
  }
  ParseDestinations(lines, forward_address_, keep_copy_);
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
  ParseDestinations(TrimmedLines(*content), address, keep_copy);
  return 0;
}

void Personal::ParseReplyTime(const char* line) {
  WLIBSZLIST words;
  if (line) WLIBCStrTok(line, " ", words);
  reply_begin_ = ReplyTimeOption(words, kBeginOption);
  reply_end_ = ReplyTimeOption(words, kEndOption);
}

void Personal::setForwardAddr(const std::string& addresses) {
  if (HasLineBreak(addresses) || IsCommandFileOrInclude(addresses)) {
    MAILLOG(LOG_ALERT, "Cannot set forward address [%s]: forward address cannot start with '|'",
            addresses.c_str());
    return;
  }
  forward_address_ = addresses;
}

int Personal::writeToFWD(const std::string& path) {
  // With only the vacation program in the file, the mail itself would be delivered nowhere.
  const size_t first = forward_address_.find_first_not_of(" \t,");
  const bool forwards = forward_ && first != std::string::npos && forward_address_[first] != '#';

  std::string content;
  if (keep_copy_ || reply_) {
    const std::string name = TrimDomainName(user_);
    if (name.empty() || HasControlCharacter(name) || IsCommandFileOrInclude(name)) {
      MAILLOG_ERR("account name [%s] cannot stand in a forward file", name.c_str());
      return -1;
    }
    if (keep_copy_ || !forwards) content += KeepCopyLine(name) + "\n";
    if (reply_) content += VacationLine(name, reply_begin_, reply_end_) + "\n";
  }
  if (forward_) content += forward_address_ + "\n";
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
