// Personal: writing and removing its files, on this node and on the others.

#include <zarvtarnwell/account/personal.h>

#include <zarvtarnwell/account/account_paths.h>
#include <zarvtarnwell/cluster/tarnwell_cluster.h>
#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/core/utils/text.h>
#include <zarvtarnwell/platform/os/file_replacer.h>
#include <zarvtarnwell/platform/package/cluster_keys.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <span>

#include "account/personal/mail_dir.h"
#include "account/personal/reply_format.h"

using namespace zarvtarnwell;
using namespace zarvtarnwell::personal;
using ZARV::ORVEXA_SERVER::ZARVMailNodeCluster;

namespace {

// The items of a backend key. The sender is all that follows the type, and may hold "-" itself.
enum KeyItem : size_t { kUidItem = 1, kTypeItem = 2, kFirstSenderItem = 3 };

int SplitBackendKey(const std::string& key, std::vector<std::string>& items) {
  if (!stringSplit(items, key, "-", /*trim=*/false, /*compress=*/false)) {
    MAILLOG_ERR("failed to split key");
  } else if (items.size() <= kTypeItem) {
    MAILLOG_ERR("Error: splitList size < 3, %s", key.c_str());
  } else {
    return 0;
  }
  MAILLOG_ERR("Cannot SplitBackendKey %s", key.c_str());
  return -1;
}

bool ParseBackendKey(const std::string& key, uid_t& uid, std::string& type) {
  std::vector<std::string> items;
  if (SplitBackendKey(key, items) < 0) return false;
  if (!ConvertToUID(items[kUidItem].c_str(), uid)) {
    MAILLOG_ERR("failed to convert backend key %s", key.c_str());
    return false;
  }
  type = items[kTypeItem];
  return true;
}

}  // namespace

int Personal::WriteFile(const std::string& path, const std::string& content,
                        const std::string& type) const {
  {
    const UserRegion region(uid_, gid_);
    if (!region) return -1;
    FileReplacer file(path, 0644, {uid_, gid_});
    if (!file.Write(content) || !file.Commit()) {
      if (file.failed_step() == FileReplacer::Step::kOwner) {
        MAILLOG_ERR("chown for file [%s] fail: %s", path.c_str(), strerror(errno));
      } else if (file.failed_step() != FileReplacer::Step::kRename) {
        MAILLOG_ERR("write for file [%s] fail: %s", path.c_str(), strerror(errno));
      }
      MAILLOG_ERR("failed to rename to %s", path.c_str());
      return -1;
    }
  }
  return SyncFile(type, path) == 0 ? 0 : kNotSent;
}

int Personal::RemoveFile(const std::string& path) const {
  const UserRegion region(uid_, gid_);
  if (!region) return -1;
  if (unlink(path.c_str()) == 0) return 1;
  if (errno == ENOENT) return 0;
  MAILLOG_ERR("unlink for file [%s] fail: %s", path.c_str(), strerror(errno));
  return -1;
}

std::string Personal::ComposeBackendKey(const std::string& type) const {
  return kPersonalKeyPrefix + std::to_string(uid_) + "-" + type;
}

int Personal::SyncFile(const std::string& type, const std::string& path) const {
  const std::string key = ComposeBackendKey(type);
  // The package user cannot look into a mail directory. Members of the account's group can write
  // it, and so put a file of their own in the place of the account's at any moment: only the
  // account's own file may travel as its file.
  if (!AsRoot([&] { return ZARVMailNodeCluster().setFile(key, path, nullptr, uid_); })) {
    MAILLOG_ERR("Failed to setfile key '%s'", key.c_str());
    return -1;
  }
  return 0;
}

int Personal::DeleteFileWithKey(const std::string& type) const {
  const std::string key = ComposeBackendKey(type);
  if (!ZARVMailNodeCluster().deleteFile(key, "")) {
    MAILLOG_ERR("Failed to delete file with key '%s'", key.c_str());
  }
  return 0;
}

int Personal::UpdateFile(const std::string& key) {
  uid_t uid;
  std::string type;
  if (!ParseBackendKey(key, uid, type)) {
    MAILLOG_ERR("GetUserName fail.... %s", key.c_str());
    return -1;
  }
  ZARVUSER user;
  if (ZARVUserGetByUID(uid, user) < 0) {
    MAILLOG_ERR("uid %i cannot get the user", uid);
    return -1;
  }
  std::string dir;
  if (mailDirPathGet(user.name, dir) < 0) {
    MAILLOG_ERR("%s cannot get mailDirPath", user.name.c_str());
    return -1;
  }
  if (EnsureMailDir(dir, user.uid, user.gid) != 0) {
    MAILLOG_ERR("%s cannot create mailDirPath %s", user.name.c_str(), strerror(errno));
    return -1;
  }
  if (type == kSenderType || type == kDefaultMessageType) ResetVacationDB(&user, dir);
  return 0;
}

int GetFilePath(const std::string& key, const std::string& dir, const std::string& type,
                std::string& path) {
  std::string found;
  if (type == kForwardType) {
    found = dir + kForwardFile;
  } else if (type == kDefaultMessageType) {
    found = MessagePath(dir, kDefaultSender);
  } else if (type == kSenderType) {
    std::vector<std::string> items;
    if (SplitBackendKey(key, items) < 0) return -1;
    found = MessagePath(dir, StringJoin(std::span(items).subspan(kFirstSenderItem), "-"));
    if (found.empty()) {
      MAILLOG_ERR("illegal sender in key %s", key.c_str());
      return -1;
    }
  } else {
    MAILLOG_ERR("Type is not fit... %s", key.c_str());
    return -1;
  }
  path = std::move(found);
  return 0;
}
