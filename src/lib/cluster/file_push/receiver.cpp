// Taking a pushed file or a deletion, and clearing away what a finished push leaves.

#include <zarvtarnwell/cluster/KvfileBuffer.h>
#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/core/privileges.h>
#include <zarvtarnwell/platform/os/exec.h>
#include <zarvtarnwell/platform/os/file.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>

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

// A hook that this node does not have is skipped.
bool RunHook(const FileKeyVal& record) {
  if (!WLIBCFileExist(record.scriptPath)) return true;
  const RootSection root;
  const std::optional<std::string> hook = LocateHook(record.scriptPath);
  if (!hook) return false;
  Argv argv = {*hook};
  argv.insert(argv.end(), record.scriptArgs.begin(), record.scriptArgs.end());
  if (WLIBCExecv(argv) == 0) return true;
  MAILLOG_ERR("Failed to exec callback %s", record.scriptPath.c_str());
  return false;
}

bool RemoveDestination(const FileKeyVal& record) {
  const RootSection root;
  const std::optional<Place> place = Locate(record.dstFilePath, LastLink::kKeep);
  if (place && !IsAllowed(*place, szgAllowPrefix)) return false;
  if (place && unlinkat(place->directory.get(), place->name.c_str(), 0) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return true;
  MAILLOG_ERR("Failed to deleteLocalFile() key:[%s], dst path:[%s] error[%s]",
              record.fileContentKey.c_str(), record.dstFilePath.c_str(), strerror(errno));
  return false;
}

void RemoveLeftover(OrvexaServerBACKENDWrap& backend, const std::string& key) {
  if (backend.exist(key) && !backend.removeKey(key)) {
    MAILLOG_ERR("Failed to remove key [%s]", key.c_str());
  }
}

// The body of taskRemove, for a record that the caller has read.
bool RemoveTasks(OrvexaServerBACKENDWrap& backend, const std::string& server, FileKeyVal& record,
                 bool all, bool deletion, bool entryOnly) {
  const std::string entry = TaskKey(server, record.taskQueueKey);
  if (backend.taskExist(server, record.taskQueueKey) && !backend.removeKey(entry)) {
    MAILLOG_ERR("Failed to remove key %s", entry.c_str());
    return false;
  }
  if (record.fileContentKey.empty()) return true;

  bool is_last = false;
  if (!backend.lastTaskCheck(record, is_last, /*removeTasks=*/all)) {
    MAILLOG_ERR("Failed to check if the task is last");
    return false;
  }
  if (entryOnly || !(all || is_last)) return true;

  if (deletion) {
    RemoveLeftover(backend, record.oriBackendKey);
  } else {
    std::optional<FileBuffer> buffer = OpenBuffer(backend);
    if (!buffer) return false;
    buffer->removeFileContentFromBuffer(record.fileContentKey);
    SYSLOG_DEBUG("Receiever[%s]: Remove file content: %s", record.taskQueueKey.c_str(),
                 record.fileContentKey.c_str());
  }
  RemoveLeftover(backend, record.uploadKey);
  return true;
}

// Reports that `node` has done its part. A lock that ran out while this node worked (it was cut
// off, say) may have let another push take this one's place: its task is not this one's to remove.
// So the task removed is the one named by the record read here, and only if that record is still
// the push that was done; a record that cannot be read leaves the task, to be done again. A failed
// read taken for a missing record would remove the newer push's task, and this node would never
// have that push.
bool FinishTask(OrvexaServerBACKENDWrap& backend, const std::string& node, const FileKeyVal& record,
                bool deletion) {
  // Nothing is left to finish: a newer push or deletion has cleared this one away.
  if (!backend.exist(record.uploadKey)) return true;
  FileKeyVal stored;
  if (!backend.fetchFileKeyVal(record.uploadKey, stored)) {
    MAILLOG_ERR("Failed to read the record of push [%s], whose task stays",
                record.taskQueueKey.c_str());
    return false;
  }
  // A push made in the same second has the same name, so the sender and content tell too.
  if (stored.taskQueueKey != record.taskQueueKey || stored.senderID != record.senderID ||
      stored.contentSha256 != record.contentSha256) {
    MAILLOG(LOG_WARNING, "Push [%s] was replaced by [%s] meanwhile", record.taskQueueKey.c_str(),
            stored.taskQueueKey.c_str());
    return false;
  }
  if (RemoveTasks(backend, node, stored, /*all=*/false, deletion, /*entryOnly=*/false)) return true;
  MAILLOG_ERR("Failed to taskRemove([%s], [%s])", node.c_str(), record.uploadKey.c_str());
  return false;
}

}  // namespace

bool OrvexaServerBACKENDWrap::setFileReceiver(const std::string& key) {
  std::string self;
  if (!GetOwnId(self)) return false;
  FileKeyVal record;
  const bool received = receiveLocked(key, self, record);
  // Damage met here while this push was written, but before it was done, left a stand-in that
  // asked nobody: the push counted as a copy on its way. Once the push's lock is free again, which
  // the next push takes, the stand-in asks for a copy itself.
  if (received && record.isDatabase && !record.isDelete && record.senderID != self &&
      IsStandInFile(record.dstFilePath)) {
    FetchFor(self, record.oriBackendKey, record.dstFilePath);
  }
  return received;
}

bool OrvexaServerBACKENDWrap::receiveLocked(const std::string& key, const std::string& self,
                                            FileKeyVal& record) {
  const std::string upload_key = UploadKey(key);
  const PushLock lock(*this, upload_key, PushLock::kWorkerAttempts);
  if (!lock.Check(key)) return false;
  if (!exist(upload_key)) return true;
  if (!fetchFileKeyVal(upload_key, record)) {
    MAILLOG_ERR("Receiver Failed to fetchFileKeyVal");
    return false;
  }
  // A deletion can take the push's place while we wait for the lock.
  if (record.isDelete) return deleteLocalFile(record);
  if (record.senderID == self) return FinishTask(*this, self, record, /*deletion=*/false);

  const std::string& content_key = record.fileContentKey;
  const std::string& path = record.dstFilePath;
  SYSLOG_DEBUG("I am Receviver(key[%s]): download from fileKey[%s] to path[%s] task[%s]",
               key.c_str(), content_key.c_str(), path.c_str(), record.taskQueueKey.c_str());
  std::optional<FileBuffer> buffer = OpenBuffer(*this);
  if (!buffer) return false;
  if (!buffer->checkBufferKeyExist(content_key)) {
    if (!hookKey(record, record.uploadKey, /*force=*/false, /*usePushKey=*/false)) {
      MAILLOG_ERR("Failed to hookKey() key:[%s]", record.uploadKey.c_str());
    }
    SYSLOG_DEBUG("Receiver: buffer not have key[%s] so rehook", content_key.c_str());
    return false;
  }

  // Whoever answers in the buffer's place could serve anything: only the content that the sender
  // vouched for, in the record that only members can write, is written.
  if (record.contentSha256.empty()) {
    MAILLOG_ERR("Failed: the record of [%s] names no digest of its content, so it is not written",
                key.c_str());
    return false;
  }
  const auto download = [&] {
    return buffer->dumpFileContentFromBuffer(content_key, path, record.pathInfo, szgAllowPrefix,
                                             record.contentSha256);
  };
  if (!AsRoot(download)) {
    MAILLOG_ERR("Failed to dumpFileContentFromBuffer() key:[%s], dst path:[%s]",
                content_key.c_str(), path.c_str());
    return false;
  }
  // Its sender found it sound as it read it.
  if (record.isDatabase) removeKey(UnsoundMark(record.oriBackendKey, self));
  // If this fails, the copy only counts as older than it is.
  if (record.generation >= 0) SetCopyGeneration(key, self, record.generation);
  return RunHook(record) && FinishTask(*this, self, record, /*deletion=*/false);
}

bool OrvexaServerBACKENDWrap::deleteLocalFile(const FileKeyVal& record) {
  std::string self;
  return GetOwnId(self) && RemoveDestination(record) &&
         FinishTask(*this, self, record, /*deletion=*/true);
}

bool OrvexaServerBACKENDWrap::taskRemove(const std::string& server, const std::string& recordKey,
                                         bool all, bool deletion, bool entryOnly) {
  if (!exist(recordKey)) return true;
  FileKeyVal record;
  if (!fetchFileKeyVal(recordKey, record)) {
    SYSLOG_DEBUG("fetchFileKeyVal() key:%s is not exist may clear by others", recordKey.c_str());
    return true;
  }
  return RemoveTasks(*this, server, record, all, deletion, entryOnly);
}

bool OrvexaServerBACKENDWrap::lastTaskCheck(FileKeyVal& record, bool& isLast, bool removeTasks) {
  std::vector<std::string> peers;
  if (!GetPeers(peers)) return false;
  isLast = true;
  for (const std::string& peer : peers) {
    // Asked for by name: a listing of the queue would split a name that holds a blank.
    if (!taskExist(peer, record.taskQueueKey)) continue;
    isLast = false;
    if (!removeTasks) break;
    if (const std::string entry = TaskKey(peer, record.taskQueueKey); !removeKey(entry)) {
      MAILLOG_ERR("Failed to remove queue task key %s, but still continue", entry.c_str());
    }
  }
  return true;
}

}  // namespace ZARV::ORVEXA_SERVER
