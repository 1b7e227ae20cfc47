// Personal: the reply messages.

#include <zarvtarnwell/account/personal.h>

#include <zarvtarnwell/conf/account_name.h>
#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/platform/os/file.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "account/personal/mail_dir.h"
#include "account/personal/reply_format.h"

using namespace zarvtarnwell;
using namespace zarvtarnwell::personal;

namespace {

// A sender "bob" gives "sender-bob". Writing and removing both take the type from here, so that
// they mean the same backend key.
std::string SenderType(const std::string& sender) { return kSenderType + ("-" + sender); }

// `sender` must not be null. The callers keep to that, as a null one stands for the default
// message, whose path is never empty.
int RefuseSender(const char* sender) {
  MAILLOG_ERR("illegal sender [%s]", sender);
  return -1;
}

}  // namespace

std::string Personal::getReplyFilePath(const char* sender) const {
  return MessagePath(mail_dir_, sender ? sender : kDefaultSender);
}

bool Personal::doesReplyFileExist(const char* sender) const {
  const std::string path = getReplyFilePath(sender);
  if (path.empty()) return false;
  const UserRegion region(uid_, gid_);
  return region && WLIBCFileExist(path);
}

int Personal::WriteReplyContent(const char* sender, const std::string& subject,
                                const std::string& body) {
  const std::string path = getReplyFilePath(sender);
  if (path.empty()) return RefuseSender(sender);
  // Reading takes the subject from a single line, so whatever followed a break would turn up in
  // the body.
  if (HasLineBreak(subject)) {
    MAILLOG_ERR("reply subject cannot hold a line break");
    return -1;
  }
  const std::string content = "From:" + TrimDomainName(user_) + "\n" + std::string(kSubjectField) +
                              subject + "\n" + body + "\n";
  return WriteFile(path, content, sender ? SenderType(sender) : kDefaultMessageType);
}

int Personal::ReadReplyContent(const char* sender, std::string& subject, std::string& body) const {
  const std::string path = getReplyFilePath(sender);
  if (path.empty()) return RefuseSender(sender);
  {
    // A message that cannot be looked for is not one that is missing.
    const UserRegion region(uid_, gid_);
    if (!region) return -1;
    // A missing message counts as success and leaves `subject` and `body` as they were. After
    // EACCES the read below is still tried, and its failure gives -1.
    if (!WLIBCFileExist(path) && errno != EACCES) return 0;
  }
  return GetSubjectMsg(path, subject, body);
}

int Personal::GetSubjectMsg(const std::string& path, std::string& subject,
                            std::string& body) const {
  const std::optional<std::string> content = ReadAsUser(uid_, gid_, path);
  if (!content) {
    MAILLOG_ERR("Can not open vacation file.");
    return -1;
  }
  // The lines are added to what `body` already holds, and `subject` keeps its value if the text
  // has no subject line.
  ParseMessage(*content, subject, body);
  return 0;
}

std::list<std::string> Personal::GetReplyList() const {
  std::vector<std::string> names;
  if (const UserRegion region(uid_, gid_);
      !region || WLIBCFileEnumDir(mail_dir_, "", names, kEnumFiles) < 0) {
    MAILLOG_ERR("Failed to WLIBCFileEnumDir %s error [%s]", mail_dir_.c_str(), strerror(errno));
    return {};
  }
  std::list<std::string> senders;
  for (const std::string& name : names) {
    // The dot is cut off before the suffix is compared, or ".msg" would pass and the length below,
    // 4 - 1 - 4, would wrap around. For ".bob.msg" it is 8 - 1 - 4 = 3, which gives "bob".
    if (name.starts_with('.') && name.substr(1).ends_with(kMessageSuffix)) {
      senders.push_back(name.substr(1, name.size() - 1 - kMessageSuffix.size()));
    }
  }
  // The default message's file, ".vacation.msg", fits the pattern too but belongs to no single
  // sender.
  senders.remove(kDefaultSender);
  return senders;
}

int Personal::RemoveReplySetting(const std::string& sender) {
  const std::string path = MessagePath(mail_dir_, sender);
  if (path.empty()) return RefuseSender(sender.c_str());
  // If the file cannot be removed, its key is left in place too.
  return RemoveFile(path) < 0 ? -1 : DeleteFileWithKey(SenderType(sender));
}

void ResetVacationDB(const ZARVUSER* user, const std::string& dir) {
  if (!user) return;
  if (const UserRegion region(user->uid, user->gid); region) unlink((dir + kVacationDB).c_str());
}
