// Starting a push or a deletion, and handing the content to the file buffer.

#include <zarvtarnwell/cluster/KvfileBuffer.h>
#include <zarvtarnwell/cluster/tarnwell_cluster.h>
#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/core/privileges.h>
#include <zarvtarnwell/platform/os/file.h>
#include <zarvtarnwell/platform/package/cluster_keys.h>
#include <zarvtarnwell/platform/package/key_tree.h>
#include <zarvtarnwell/platform/package/store_reader.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "cluster/backend_keys.h"
#include "cluster/file_push/common.h"
#include "cluster/file_push/generation.h"
#include "cluster/file_push/place.h"
#include "cluster/file_push/push_lock.h"
#include "core/statement.h"

using namespace zarvtarnwell;
using namespace zarvtarnwell::file_push;

namespace ZARV::ORVEXA_SERVER {
namespace {

bool CheckHealth() {
  if (ZARVMailNodeCluster::isClusterHealth(/*useCache=*/true)) return true;
  MAILLOG_ERR("The cluster is unhealth so cannot sync file");
  return false;
}

// The place of a name, if both it and the file that it leads to are in the allowed directories.
std::optional<Place> LocatePushable(const std::string& path) {
  if (!LocateAllowed(path, LastLink::kFollow, szgAllowPrefix)) return std::nullopt;
  return LocateAllowed(path, LastLink::kKeep, szgAllowPrefix);
}

// Refuses now, while there is a caller to tell, what the nodes would refuse later.
bool CheckRequest(const std::string& key, const std::string& path, const std::string& script) {
  // The package user pushes users' files too, and cannot look into their mail directories.
  const RunAsGuard root(0, 0);
  const std::optional<Place> file = Locate(path, LastLink::kFollow);
  if (!file) {
    MAILLOG_ERR("File [%s] is not exist so would no sync error [%s]", path.c_str(),
                strerror(errno));
    return false;
  }
  if (!S_ISREG(file->status->st_mode)) {
    MAILLOG_ERR("File [%s] is not not regular file", path.c_str());
    return false;
  }
  SYSLOG_DEBUG("Into setFile key[%s]", key.c_str());
  return IsAllowed(*file, szgAllowPrefix) && LocateAllowed(path, LastLink::kKeep, szgAllowPrefix) &&
         (script.empty() || LocateHook(script)) &&
         FileBuffer::CheckSize(path, file->status->st_size) &&
         FileBuffer::CheckMode(path, file->status->st_mode, /*is_directory=*/false);
}

// The push itself, for a caller that holds the key's lock. A database is sent only if it is sound
// as it is read; a copy that `asker` asked for goes to it alone.
bool StartPush(OrvexaServerBACKENDWrap& backend, const std::string& sender, const std::string& key,
               const std::string& srcPath, const std::string& script,
               const std::vector<std::string>& arguments, uid_t owner, bool database,
               const std::string& asker) {
  const std::string timestamp = std::to_string(time(nullptr));
  const std::string task = timestamp + "_" + key;
  FileKeyVal record;
  if (const RunAsGuard root(0, 0);
      !record.create(sender, srcPath, srcPath, timestamp, key, UploadKey(key),
                     "file_content_tree/" + task, task, script, arguments, FileKeyVal::kVersion)) {
    MAILLOG_ERR("Failed to get src path info");
    return false;
  }
  // Checked on what was recorded, since the sending dispatcher sends nothing else.
  if (const auto file = record.pathInfo.find(record.srcFilePath);
      owner != static_cast<uid_t>(-1) &&
      (file == record.pathInfo.end() || file->second.uid != owner)) {
    MAILLOG_ERR("File [%s] does not belong to uid %u, so it is not sent", srcPath.c_str(), owner);
    return false;
  }
  record.isDatabase = database;
  record.askedBy = asker;
  return backend.startNewTask(sender, key, record, /*includeSelf=*/false);
}

bool DeleteUnpushedFile(const std::string& path) {
  std::optional<Place> place;
  {
    const RunAsGuard root(0, 0);
    if (!WLIBCFileExist(path)) return true;
    place = LocatePushable(path);
  }
  return place && unlinkat(place->directory.get(), place->name.c_str(), 0) == 0;
}

}  // namespace

bool supportPushFile() {
  std::string value;
  return mailConfGet(kSupportPushKey, value) < 0 || value == "yes";
}

bool OrvexaServerBACKENDWrap::setFile(const std::string& key, const std::string& srcPath,
                                      const char** argv, uid_t owner) {
  std::string self;
  return GetOwnId(self) && PushFrom(self, key, srcPath, argv, owner);
}

bool OrvexaServerBACKENDWrap::setDatabaseFile(const std::string& key, const std::string& srcPath) {
  std::string self;
  return GetOwnId(self) && PushFrom(self, key, srcPath, nullptr, static_cast<uid_t>(-1),
                                    /*database=*/true);
}

bool OrvexaServerBACKENDWrap::fetchFile(const std::string& key, const std::string& path) {
  std::string self;
  return GetOwnId(self) && FetchFor(self, key, path);
}

// The record says which node uploads: that node's dispatcher takes it for one of its own pushes.
bool OrvexaServerBACKENDWrap::FetchFor(const std::string& asker, const std::string& key,
                                       const std::string& path, const FileKeyVal* withdrawn,
                                       int generation) {
  std::vector<std::string> peers;
  if (!GetPeers(peers)) return false;
  std::erase(peers, asker);
  if (peers.empty()) {
    MAILLOG_ERR("No other node has a copy of %s", path.c_str());
    return false;
  }
  // A push that will reach the asker anyway brings it a copy, under whichever key the file
  // travels. Another copy would come after it, and take away what was changed on the first.
  std::vector<std::string> tasks;
  ls(composeFullQueueKeyPrefix(asker), tasks);
  for (const std::string& task : tasks) {
    // A task's name is the push's time, "_" and its key.
    const size_t end_of_time = task.find('_');
    if (end_of_time == std::string::npos) continue;
    const std::string pushed = task.substr(end_of_time + 1);
    for (const std::string& record_key : {UploadKey(pushed), PushKey(pushed)}) {
      FileKeyVal record;
      if (exist(record_key) && fetchFileKeyVal(record_key, record) && record.taskQueueKey == task &&
          !record.isDelete && record.senderID != asker && record.srcFilePath == path) {
        MAILLOG(LOG_NOTICE, "A copy of %s is on its way from %s", path.c_str(),
                record.senderID.c_str());
        return true;
      }
    }
  }
  // A node that is down would never upload its copy, and this node's stand-in would wait for it
  // while another node has one. Refused for now if none is up: the next use asks again.
  const auto is_down = [&](const std::string& peer) {
    return !exist(RegistryEntryKey(kBalancerService, peer));
  };
  // The copy would clear a push that another node that is up still waits for: a change sent by
  // another node, or the copy that another node has asked for. Nobody waits on a node that is down.
  for (const std::string& record_key : {UploadKey(key), PushKey(key)}) {
    FileKeyVal record;
    if (!exist(record_key) || !fetchFileKeyVal(record_key, record) || record.isDelete) continue;
    for (const std::string& peer : peers) {
      if (taskExist(peer, record.taskQueueKey) && !is_down(peer)) {
        MAILLOG_ERR("Another push of %s is under way, so its copy is asked for later",
                    path.c_str());
        return false;
      }
    }
  }
  std::erase_if(peers, is_down);
  if (peers.empty()) {
    MAILLOG_ERR("No other node that is up has a copy of %s", path.c_str());
    return false;
  }
  // Those have said that their copy is damaged or a stand-in.
  std::erase_if(peers, [&](const std::string& peer) { return exist(UnsoundMark(key, peer)); });
  // The asker's next change waits for every change that has been counted, and a copy that lacks
  // some would keep it waiting.
  std::vector<std::pair<int, std::string>> by_generation;
  for (const std::string& peer : peers) {
    const int held = CopyGeneration(key, peer).value_or(-1);
    if (held >= generation) by_generation.emplace_back(held, peer);
  }
  if (by_generation.empty()) {
    MAILLOG_ERR("No other node that is up has a sound copy of %s", path.c_str());
    return false;
  }
  std::ranges::stable_sort(by_generation, std::greater<>{}, &std::pair<int, std::string>::first);
  const std::string& sender = by_generation.front().second;
  if (withdrawn) return PushInstead(sender, *withdrawn);
  return PushFrom(sender, key, path, nullptr, static_cast<uid_t>(-1), /*database=*/true, asker);
}

// The file is described as the asker found it: the node that withdrew the push may lack it.
bool OrvexaServerBACKENDWrap::PushInstead(const std::string& sender, FileKeyVal record) {
  const std::string key = record.oriBackendKey;
  if (!CheckHealth()) return false;
  const PushLock lock(*this, UploadKey(key), PushLock::kCallerAttempts);
  if (!lock.Check(key)) return false;
  const std::string task = std::to_string(time(nullptr)) + "_" + key;
  record.senderID = sender;
  record.timestamp = task.substr(0, task.find('_'));
  record.fileContentKey = "file_content_tree/" + task;
  record.taskQueueKey = task;
  record.randNum = 0;
  // The new sender says what its own copy holds, as it reads it.
  record.contentSha256.clear();
  record.generation = -1;
  return startNewTask(sender, key, record, /*includeSelf=*/false);
}

bool OrvexaServerBACKENDWrap::PushFrom(const std::string& sender, const std::string& key,
                                       const std::string& srcPath, const char** argv, uid_t owner,
                                       bool database, const std::string& asker) {
  std::string script;
  std::vector<std::string> arguments;
  if (argv && *argv) {
    script = *argv;
    while (*++argv) arguments.push_back(*argv);
  }
  if (!CheckHealth() || !CheckRequest(key, srcPath, script)) return false;
  const PushLock lock(*this, UploadKey(key), PushLock::kCallerAttempts);
  return lock.Check(key) &&
         StartPush(*this, sender, key, srcPath, script, arguments, owner, database, asker);
}

bool OrvexaServerBACKENDWrap::deleteFile(const std::string& key, const std::string& dstPath) {
  std::string self;
  if (!CheckHealth() || !GetOwnId(self)) return false;
  const PushLock lock(*this, UploadKey(key), PushLock::kCallerAttempts);
  if (!lock.Check(key)) return false;

  // A first push without push support is known only by its upload key until it has been uploaded.
  for (const std::string& record_key : {PushKey(key), key, UploadKey(key)}) {
    if (!exist(record_key)) continue;
    FileKeyVal record;
    if (!fetchFileKeyVal(record_key, record)) {
      MAILLOG_ERR("Failed to fetchFileKeyVal()");
      return false;
    }
    record.scriptPath.clear();
    record.scriptArgs.clear();
    record.isDelete = true;
    record.version = FileKeyVal::kVersion;
    record.contentSha256.clear();
    if (record.pushKey.empty()) record.pushKey = PushKey(record.oriBackendKey);
    if (!startNewTask(self, key, record, /*includeSelf=*/true)) return false;

    // Left to the dispatcher, our own task could delete a file that the caller writes next.
    if (deleteLocalFile(record) && supportPushFile()) {
      taskRemove(self, record.pushKey, /*all=*/false, /*deletion=*/true, /*entryOnly=*/false);
    }
    return true;
  }

  if (dstPath.empty()) {
    MAILLOG_ERR("file [%s] has not been synced yet", key.c_str());
    return false;
  }
  return DeleteUnpushedFile(dstPath);
}

bool OrvexaServerBACKENDWrap::startNewTask(const std::string& senderID, const std::string& key,
                                           FileKeyVal& record, bool includeSelf) {
  const bool use_push_key = supportPushFile();
  const std::string& record_key = use_push_key ? record.pushKey : record.uploadKey;
  // Under both keys: the previous push may have been made with the other setting.
  for (const std::string& previous : {record.uploadKey, record.pushKey}) {
    taskRemove(senderID, previous, /*all=*/true, /*deletion=*/false, /*entryOnly=*/false);
  }

  std::vector<std::string> peers;
  if (!GetPeers(peers)) return false;
  const std::string tree = orvexa::config::KeyTreeStore::instance().treeGet(key);
  for (const std::string& peer : peers) {
    if (peer == senderID && !includeSelf) continue;
    if (!record.askedBy.empty() && peer != record.askedBy) continue;
    if (!taskAdd(peer, record.taskQueueKey, key, TASK_FILE, tree)) {
      MAILLOG_ERR("Fialed to taskAdd() server:%s key:%s", peer.c_str(),
                  record.taskQueueKey.c_str());
      return false;
    }
  }
  SYSLOG_DEBUG("Create task[%s]", record.taskQueueKey.c_str());

  if (hookKey(record, record_key, /*force=*/true, use_push_key)) return true;
  MAILLOG_ERR("Failed to hookKey() key:[%s]", record_key.c_str());
  return false;
}

bool OrvexaServerBACKENDWrap::setFileSender(const std::string& recordKey) {
  FileKeyVal record;
  bool refused = false;
  {
    const PushLock lock(*this, recordKey, PushLock::kWorkerAttempts);
    if (!lock.Check(recordKey)) return false;
    if (!exist(recordKey)) return true;
    if (!fetchFileKeyVal(recordKey, record)) {
      MAILLOG_ERR("Failed to fetchFileKeyVal() %s", recordKey.c_str());
      return false;
    }
    if (record.isDelete) {
      SYSLOG_DEBUG("is deleting %s", record.dstFilePath.c_str());
      return deleteLocalFile(record);
    }
    SYSLOG_DEBUG("is dumpping %s", record.dstFilePath.c_str());
    if (dumpFileToBuffer(record)) return true;
    // Withdrawn, as an unsound copy is.
    refused = record.isDatabase && !exist(recordKey);
  }
  // Once the push's lock is free again, which the next push takes. A node that withdraws a push of
  // its own has no sound copy either, and its asking was put off while that push was under way.
  std::string self;
  if (refused && !record.askedBy.empty()) {
    FetchFor(record.askedBy, record.oriBackendKey, record.srcFilePath, &record);
  } else if (refused && GetOwnId(self)) {
    FetchFor(self, record.oriBackendKey, record.srcFilePath);
  }
  return false;
}

// Trying again would send the same file, or a copy that has come from another node meanwhile,
// which those that wait have asked for themselves.
void OrvexaServerBACKENDWrap::WithdrawUnsound(const FileKeyVal& record, const std::string& self) {
  if (!setKey(UnsoundMark(record.oriBackendKey, self), "1", /*ttl=*/0)) {
    MAILLOG_ERR("Failed to say that %s has no sound copy of %s", self.c_str(),
                record.srcFilePath.c_str());
  }
  taskRemove(self, record.uploadKey, /*all=*/true, /*deletion=*/false, /*entryOnly=*/false);
  if (record.askedBy.empty()) Uncount(record.oriBackendKey, self);
}

// A change counted for a push that reaches nobody would keep every other node waiting for it for
// good: the key's count goes back to the most that another node's copy holds. Under the key's lock,
// as every count is.
void OrvexaServerBACKENDWrap::Uncount(const std::string& key, const std::string& self) {
  std::vector<std::string> peers;
  const std::optional<int> counted = KeyGeneration(key);
  if (!counted || !GetPeers(peers)) return;
  int held = 0;
  for (const std::string& peer : peers) {
    if (peer == self) continue;
    const std::optional<int> generation = CopyGeneration(key, peer);
    if (!generation) return;
    held = std::max(held, *generation);
  }
  if (held < *counted) SetKeyGeneration(key, held);
}

bool OrvexaServerBACKENDWrap::dumpFileToBuffer(FileKeyVal& record) {
  std::string self;
  if (!GetOwnId(self)) return false;
  std::optional<FileBuffer> buffer = OpenBuffer(*this);
  if (!buffer) return false;
  if (record.senderID != self) return true;

  const std::string& content_key = record.fileContentKey;
  const std::string& path = record.srcFilePath;
  SYSLOG_DEBUG("I am Sender(key[%s]): upload from [%s] to fileKey[%s] task:[%s]",
               record.oriBackendKey.c_str(), path.c_str(), content_key.c_str(),
               record.taskQueueKey.c_str());
  const auto recorded = record.pathInfo.find(path);
  if (recorded == record.pathInfo.end()) {
    MAILLOG_ERR("Failed: Cannot find path info of [%s] in map", path.c_str());
    return false;
  }
  // A node that lacks the database has no copy to send, and one that asked would wait for good.
  if (record.isDatabase && !WLIBCFileExist(path)) {
    MAILLOG_ERR("Not sending %s, which is missing", path.c_str());
    WithdrawUnsound(record, self);
    return false;
  }
  // The receivers write only content of the digest that their record names, so the record names
  // it before the content is there: nobody that answers in the buffer's place can serve bytes of
  // its own, and content is never found without the record that vouches for it.
  // Read before the content, which may then hold more changes than it says, but never fewer.
  const int generation = CopyGeneration(record.oriBackendKey, self).value_or(-1);
  const auto announce = [&](const std::string& sha256) {
    record.contentSha256 = sha256;
    record.generation = generation;
    if (hookKey(record, record.uploadKey, /*force=*/true, /*usePushKey=*/false)) return true;
    MAILLOG_ERR("Failed to hookKey() key:[%s]", record.uploadKey.c_str());
    return false;
  };
  // Judged as every database that leaves a node is. Nobody gets a copy that fails: whoever would
  // have got it keeps the one that it has, and whoever asked for it asks another node.
  bool unsound = false;
  const std::function<bool(std::string_view)> accept = [&](std::string_view content) {
    const int sound = CheckSendableImage(content);
    if (sound == SQLITE_OK) return true;
    MAILLOG_ERR("Not sending %s, which is %s: [%d]", path.c_str(),
                sound == kStandInRefused ? "a stand-in" : "no sound database", sound);
    unsound = true;
    return false;
  };
  const auto upload = [&] {
    return buffer->setFileContentToBuffer(content_key, path, szgAllowPrefix, &recorded->second,
                                          announce, record.isDatabase ? accept : nullptr);
  };
  if (!record.contentSha256.empty() && buffer->checkBufferKeyExist(content_key)) {
    MAILLOG(LOG_ALERT, "The key [%s] has already exist, no need to update again",
            content_key.c_str());
  } else if (!AsRoot(upload)) {
    MAILLOG_ERR("Failed to buffer.setFileContentToBuffer(%s, %s)", content_key.c_str(),
                path.c_str());
    if (unsound) WithdrawUnsound(record, self);
    return false;
  }
  if (record.isDatabase) removeKey(UnsoundMark(record.oriBackendKey, self));

  if (hookKey(record, record.oriBackendKey, /*force=*/true, /*usePushKey=*/false)) return true;
  MAILLOG_ERR("Failed to setKey(%s)", CompleteKey(record.oriBackendKey).c_str());
  return false;
}

}  // namespace ZARV::ORVEXA_SERVER

namespace zarvtarnwell::file_push {

bool PushWhileLocked(OrvexaServerBACKENDWrap& backend, const std::string& key,
                     const std::string& path) {
  std::string self;
  using namespace ZARV::ORVEXA_SERVER;
  return CheckHealth() && CheckRequest(key, path, "") && GetOwnId(self) &&
         StartPush(backend, self, key, path, "", {}, static_cast<uid_t>(-1), /*database=*/true,
                   /*asker=*/"");
}

}  // namespace zarvtarnwell::file_push
