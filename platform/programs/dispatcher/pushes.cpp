#include "dispatcher/pushes.h"

#include <zarvtarnwell/cluster/tarnwell_cluster.h>
#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/platform/os/exec.h>
#include <zarvtarnwell/platform/os/json.h>
#include <zarvtarnwell/platform/package/cluster_keys.h>
#include <zarvtarnwell/platform/package/paths.h>

#include <sys/stat.h>

#include <algorithm>

#include "cluster/backend_keys.h"
#include "cluster/file_push/common.h"
#include "cluster/file_push/partial_file.h"
#include "cluster/file_push/push_lock.h"

namespace zarvtarnwell {
namespace {

using namespace file_push;
using namespace ZARV::ORVEXA_SERVER;
using Clock = std::chrono::steady_clock;

// Seconds to wait after each attempt. A second attempt is often for a new push of the same second.
constexpr int kRetryDelays[] = {0, 1, 2, 4, 8, 15, 30, 60};

// Dispatchers take turns at a key, and are woken when a turn ends. Without that they would all go
// for its lock at once, and all but one sleep for a second. A turn only saves that sleep, so the
// turn of a node that is cut off or has lost power holds up the others no longer than its lock.
const std::string kTurnDir = LockKey("file_push_turn");
constexpr unsigned long kTurnSeconds = PushLock::kLeaseSeconds;

std::string PushLockKey(const std::string& key) { return LockKey(UploadKey(key)); }
std::string WaiterKey(const std::string& key) { return LockKey(WaiterMark(UploadKey(key))); }

// The values of all keys below a directory, by their names relative to it.
void ReadBelow(Backend& backend, const std::string& directory,
               std::map<std::string, std::string>& values, const std::string& prefix = "") {
  for (const std::string& key : backend.List(directory)) {
    const std::string name = prefix + key.substr(directory.size() + 1);
    if (const std::optional<std::string> value = backend.Get(key)) {
      values[name] = *value;
    } else {
      ReadBelow(backend, key, values, name + "/");
    }
  }
}

// The key that a task "FILE|tree|key" names; nothing for any other task.
std::optional<std::string> PushedKeyOf(const std::string& task) {
  constexpr std::string_view kType = "FILE|";
  const size_t end_of_tree = task.find('|', kType.size());
  if (!task.starts_with(kType) || end_of_tree == std::string::npos) return std::nullopt;
  return task.substr(end_of_tree + 1);
}

// For an account's file that has arrived: after a new reply message, senders who had the old one
// are answered again. The file is in place whatever comes of this, so a failure is only logged.
void UpdatePersonalFile(const std::string& key) {
  const std::string program = kTargetDir + std::string("/sbin/tarnwell-personal-update");
  if (const int status = WLIBCExec(program, key); status != 0) {
    MAILLOG_ERR("Failed to %s %s, err: %d", program.c_str(), key.c_str(), status);
  }
}

// A push or a deletion for which some node has a task.
struct Push {
  std::string name;  // of its tasks
  std::string key;
  bool has_own_task = false;

  // Enough of its record to tell whose move it is; the library reads and checks the whole.
  std::string record_key;  // empty if it has no record
  bool is_deletion = false;
  std::string sender;
  std::string path;
  std::string content_key;

  void ReadRecord(Backend& backend) {
    record_key.clear();
    for (const std::string& candidate : {UploadKey(key), PushKey(key)}) {
      const std::optional<Json::Value> record = ParseJson(backend.Get(candidate).value_or(""));
      if (!record || JsonString(*record, "taskQueueKey") != name) continue;
      record_key = candidate;
      is_deletion = JsonBool(*record, "isDelete").value_or(false);
      sender = JsonString(*record, "senderID").value_or("");
      path = JsonString(*record, "srcFilePath").value_or("");
      content_key = JsonString(*record, "fileContentKey").value_or("");
      return;
    }
  }
};

}  // namespace

// One look at the queues, and one attempt at all that is this node's to do. Throws BackendError.
class FilePushes::Round {
 public:
  explicit Round(std::map<std::string, Progress>& progress) : progress_(progress) {}

  // Returns whether any node had a task.
  bool Run() {
    EndInterruptedTurns();
    ReadQueues();
    std::erase_if(progress_, [&](const auto& entry) { return !pushes_.contains(entry.first); });
    for (auto& [name, push] : pushes_) {
      if (Clock::now() >= progress_[name].next_attempt && IsOurMove(push)) TakeTurn(push);
    }
    return !pushes_.empty();
  }

 private:
  // A turn of ours at this point is one that we were killed in. Its lock would hold up the key, for
  // every node, until it runs out.
  void EndInterruptedTurns() {
    std::map<std::string, std::string> turns;
    ReadBelow(backend_, kTurnDir, turns);
    for (const auto& [key, node] : turns) {
      if (node != self_) continue;
      if (backend_.Get(PushLockKey(key)) == self_) backend_.Delete(PushLockKey(key));
      backend_.Delete(kTurnDir + "/" + key);
    }
  }

  void ReadQueues() {
    std::vector<std::string> nodes;
    GetPeers(nodes);
    for (const std::string& node : nodes) {
      std::map<std::string, std::string> tasks;
      ReadBelow(backend_, composeFullQueueKeyPrefix(node), tasks);
      for (const auto& [name, task] : tasks) {
        const std::optional<std::string> key = PushedKeyOf(task);
        if (!key) continue;
        Push& push = pushes_[name];
        push.name = name;
        push.key = *key;
        push.has_own_task |= node == self_;
      }
    }
    for (auto& [name, push] : pushes_) push.ReadRecord(backend_);
  }

  bool IsOurMove(const Push& push) {
    if (push.record_key.empty() || push.is_deletion) return push.has_own_task;
    if (push.sender == self_) return push.has_own_task || !IsBuffered(push).value_or(false);
    return push.has_own_task && IsBuffered(push).value_or(true);
  }

  // Nothing if the buffer cannot be reached. The attempt is then made, and logs why it fails.
  std::optional<bool> IsBuffered(const Push& push) {
    if (!buffer_) {
      std::string address;
      client_.getFileBufferAddr(address);
      buffer_.emplace(address, FileBuffer::kPort);
    }
    bool found = false;
    if (!buffer_->IsConnected() || !buffer_->Exist(push.content_key, found)) return std::nullopt;
    return found;
  }

  void TakeTurn(Push& push) {
    const std::string turn = kTurnDir + "/" + push.key;
    if (backend_.Get(WaiterKey(push.key)) || backend_.Get(PushLockKey(push.key))) return;
    if (!backend_.Create(turn, self_, kTurnSeconds)) return;
    if (push.record_key == UploadKey(push.key) || PutUnderUploadKey(push)) Move(push);

    Progress& progress = progress_[push.name];
    const int step = std::min<int>(progress.attempts++, std::size(kRetryDelays) - 1);
    progress.next_attempt = Clock::now() + std::chrono::seconds(kRetryDelays[step]);
    backend_.Delete(turn);
  }

  // Receivers and the clean-up know a push by its upload key only, and only under that key does
  // setFileSender take the lock that setFile takes. So a record under the push key is copied there.
  bool PutUnderUploadKey(Push& push) {
    const std::string upload_key = UploadKey(push.key);
    const PushLock lock(client_, upload_key, 1);
    if (!lock.Check(push.key)) return false;

    push.ReadRecord(backend_);
    if (push.record_key == upload_key) return true;
    if (push.record_key.empty()) {
      DropTask(push);
      return false;
    }
    FileKeyVal record;
    bool finished = false;
    return client_.fetchFileKeyVal(push.record_key, record) &&
           client_.lastTaskCheck(record, finished, /*removeTasks=*/false) && !finished &&
           client_.hookKey(record, upload_key, /*force=*/true, /*usePushKey=*/false);
  }

  // Its sender failed before it wrote the record, so the task can never be done.
  void DropTask(const Push& push) {
    const std::string task = TaskKey(self_, push.name);
    if (!backend_.Get(task)) return;
    MAILLOG_ERR("Dropping task [%s], which has no record", push.name.c_str());
    backend_.Delete(task);
  }

  void Move(const Push& push) {
    if (push.is_deletion) {
      client_.setFileSender(UploadKey(push.key));
    } else if (push.has_own_task) {
      const bool received = client_.setFileReceiver(push.key);
      if (received && push.key.starts_with(kPersonalKeyPrefix)) UpdatePersonalFile(push.key);
    } else {
      Upload(push);
    }
  }

  void Upload(const Push& push) {
    struct stat status = {};
    stat(push.path.c_str(), &status);
    const FileVersion version = {status.st_ino, status.st_size, status.st_ctim.tv_sec,
                                 status.st_ctim.tv_nsec};
    // Some files are pushed under several keys. A node that is behind could take an older content
    // after this one, so that is withdrawn, to be uploaded anew.
    for (const auto& [name, other] : pushes_) {
      if (name != push.name && other.sender == self_ && other.path == push.path &&
          progress_[name].uploaded != version && IsBuffered(other).value_or(false)) {
        buffer_->Delete(other.content_key);
      }
    }
    if (client_.setFileSender(UploadKey(push.key))) progress_[push.name].uploaded = version;
  }

  std::map<std::string, Progress>& progress_;
  const std::string self_ = ZARVMailNodeCluster::getHostID();
  Backend backend_;
  OrvexaServerBACKENDWrap client_;
  std::optional<orvexa::sdk::Memcached> buffer_;
  std::map<std::string, Push> pushes_;  // by name, which begins with the time: the oldest first
};

void FilePushes::CatchUp() {
  worker_.Post("file pushes", [this] {
    // What a predecessor that was killed was writing; from now on each receive looks as well.
    if (!started_) PartialFile::RemoveLeftovers();
    started_ = true;
    unfinished_ = true;
    try {
      unfinished_ = Round(progress_).Run();
    } catch (const BackendError&) {
      // The dispatcher's own connection reports this, and the next tick tries again.
    }
  });
}

// Records and the buffer change only under a lock, so the end of a lock stands for those.
void FilePushes::OnChange(const std::string& key) {
  if (key.starts_with(kTaskQueueDir) || key.starts_with(kLockDir)) CatchUp();
}

void FilePushes::Tick() {
  worker_.Post("abandoned locks", [] {
    OrvexaServerBACKENDWrap client;
    PushLock::EndAbandoned(client);
  });
  if (unfinished_) CatchUp();
}

}  // namespace zarvtarnwell
