#include "cluster/pushed_database.h"

#include <zarvtarnwell/cluster/tarnwell_cluster.h>
#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/core/utils/text.h>
#include <zarvtarnwell/platform/package/cluster_keys.h>
#include <zarvtarnwell/platform/package/store_reader.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cluster/backend_keys.h"
#include "cluster/file_push/common.h"
#include "cluster/file_push/generation.h"
#include "cluster/file_push/push_lock.h"
#include "core/sql_store.h"

using ZARV::ORVEXA_SERVER::FileKeyVal;
using ZARV::ORVEXA_SERVER::ZARVMailNodeCluster;

namespace zarvtarnwell {
namespace {

// A node that is in no cluster has no list of peers. That is no failure to log: the question comes
// with every database that such a node creates.
bool HasPeers() {
  std::string list;
  if (mailConfGet(kPeersKey, list) < 0) return false;
  std::vector<std::string> peers;
  stringSplit(peers, list, " ", /*trim=*/true, /*compress=*/true);
  std::erase(peers, ZARVMailNodeCluster::getHostID());
  std::erase(peers, "");
  return !peers.empty();
}

// For a copy that lacks changes that no push brings it, since the node joined after them: the copy
// of a node that is up and holds them all is sent to this node alone, in the place of any push
// still on its way. Under the key's lock, so that no other change comes between. Returns whether
// nothing more is to be asked.
bool AskForCurrentCopy(ZARVMailNodeCluster& backend, const std::string& self, const char* key,
                       const std::string& path, int generation) {
  if (!backend.FetchFor(self, key, path, nullptr, generation)) return false;
  MAILLOG(LOG_NOTICE, "Asked another node for its copy of %s, which lacks changes", path.c_str());
  return true;
}

// A failure leaves the stand-in in place, and the next push of the database asks again.
void AskForCopy(const char* key, const std::string& path) {
  if (ZARVMailNodeCluster().fetchFile(key, path)) {
    MAILLOG(LOG_NOTICE, "Asked another node for its copy of %s", path.c_str());
  } else {
    MAILLOG_ERR("Failed to ask another node for its copy of %s", path.c_str());
  }
}

// The key of a push of the file at `path` among the records below `directory`, which may lie in a
// directory of their key's tree. An account's files are no databases, and may be many.
std::optional<std::string> PushedKeyBelow(ZARVMailNodeCluster& backend,
                                          const std::string& directory, const std::string& path,
                                          int depth) {
  std::vector<std::string> names;
  backend.ls(directory, names);
  for (const std::string& name : names) {
    if (name.find(kPersonalKeyPrefix) != std::string::npos) continue;
    const std::string key = directory + "/" + name;
    FileKeyVal record;
    if (backend.fetchFileKeyVal(key, record)) {
      if (!record.isDelete && record.srcFilePath == path) return record.oriBackendKey;
    } else if (depth > 0) {
      if (std::optional<std::string> found = PushedKeyBelow(backend, key, path, depth - 1)) {
        return found;
      }
    }
  }
  return std::nullopt;
}

// The key of a push of the file at `path` that the backend holds, if any: then some node has had a
// copy of it.
std::optional<std::string> PushedKeyOf(const std::string& path) {
  ZARVMailNodeCluster backend;
  for (const char* directory : {kFilePushDir, kFileUploadDir}) {
    if (std::optional<std::string> key = PushedKeyBelow(backend, directory, path, /*depth=*/1)) {
      return key;
    }
  }
  return std::nullopt;
}

// A file that is missing on a node with peers may be one that the cluster has: lost in the middle
// of its regeneration, or never received. Created from the script, it would be sent over every
// other node's copy; so it waits for one of those as a stand-in does. Only a database that no node
// has ever pushed starts empty.
int CreateMissing(DBHandler& db) {
  if (!HasPeers()) return db.createDB();
  const std::string path = db.getDBPath();
  // An unhealthy backend cannot tell whether another node has the database.
  if (!ZARVMailNodeCluster::isClusterHealth(/*useCache=*/true)) {
    MAILLOG_ERR("Not creating %s while the cluster is unhealthy", path.c_str());
    return SQLITE_CANTOPEN;
  }
  const std::optional<std::string> key = PushedKeyOf(path);
  if (!key) return db.createDB();
  MAILLOG_ERR("%s is missing, so it waits for another node's copy", path.c_str());
  const int created = db.createDB(DBHandler::Regeneration::kStandIn);
  if (created == SQLITE_OK) AskForCopy(key->c_str(), path);
  return created;
}

[[maybe_unused]] const bool kCreatesMissingFiles =
    (DBHandler::SetMissingFileCreator(&CreateMissing), true);

int Repair(DBHandler& db, int result, const char* key, const char* message,
           bool alone_regenerates) {
  if (result == kStandInRefused) {
    // Once the copy has come, the handler can go on with it.
    if (!db.IsStandIn()) return SQLITE_OK;
    AskForCopy(key, db.getDBPath());
    return result;
  }
  if (!IsDamaged(db, result)) return result;
  const bool shared = HasPeers();
  if (!shared && !alone_regenerates) return result;
  const int regenerated = RegenerateIfCorrupt(
      db, result, message,
      shared ? DBHandler::Regeneration::kStandIn : DBHandler::Regeneration::kFresh);
  if (regenerated == SQLITE_OK && shared) AskForCopy(key, db.getDBPath());
  return regenerated;
}

}  // namespace

int RepairDatabase(DBHandler& db, int result, const char* key, const char* message) {
  return Repair(db, result, key, message, /*alone_regenerates=*/true);
}

int RepairFromPeer(DBHandler& db, int result, const char* key, const char* message) {
  return Repair(db, result, key, message, /*alone_regenerates=*/false);
}

BeforeCommit ChangeCheck() {
  return HasPeers() ? BeforeCommit::kWholeFileSound : BeforeCommit::kNothing;
}

bool MaySend(DBHandler& db, const char* key) {
  const std::string path = db.getDBPath();
  const int sound = CheckSendable(db);
  if (sound == SQLITE_OK) return true;
  if (sound == kStandInRefused) {
    MAILLOG_ERR("Not sending %s, which waits for another node's copy", path.c_str());
    AskForCopy(key, path);
    return false;
  }
  if (!IsDamaged(db, sound)) {
    MAILLOG_ERR("Not sending %s, which cannot be checked: [%d]", path.c_str(), sound);
    return false;
  }
  MAILLOG_ERR("Not sending the damaged database %s", path.c_str());
  // Alone, a node keeps what it can still read of its only copy until a store meets the damage.
  const bool was_connected = db.isConnect();
  RepairFromPeer(db, sound, key);
  if (!was_connected) db.disconnect();
  return false;
}

SentChange::SentChange(const char* key, const std::string& path, Wait wait)
    : key_(key),
      path_(path),
      shared_(ZARVMailNodeCluster().getClusterStatus() == ZARV::ORVEXA_SERVER::kClusterNormal) {
  ready_ = !shared_ || Prepare(wait);
}

SentChange::~SentChange() = default;

bool SentChange::Prepare(Wait wait) {
  using namespace std::chrono_literals;
  constexpr auto kPatience = 10s;
  // A change that could not be sent would be taken away by the next that is.
  if (!ZARVMailNodeCluster::isClusterHealth(/*useCache=*/true)) {
    MAILLOG_ERR("The cluster is unhealth so cannot change %s", path_.c_str());
    return false;
  }
  const std::string self = ZARVMailNodeCluster::getHostID();
  ZARVMailNodeCluster backend;
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  bool asked = false;
  for (;;) {
    lock_ = std::make_unique<file_push::PushLock>(backend, file_push::UploadKey(key_),
                                                  file_push::PushLock::kCallerAttempts);
    if (!lock_->Check(key_)) return false;
    const std::optional<int> sent = file_push::KeyGeneration(key_);
    const std::optional<int> held = file_push::CopyGeneration(key_, self);
    if (!sent || !held) return false;
    // More than the backend knows of, after a fail-over that lost the count: the next push counts
    // on from this copy.
    generation_ = std::max(*sent, *held);
    if (*held >= *sent) return true;
    if (!asked) asked = AskForCurrentCopy(backend, self, key_, path_, *sent);
    // The dispatcher needs the lock to bring the change in.
    lock_.reset();
    if (wait == kNoWait || std::chrono::steady_clock::now() >= deadline) {
      MAILLOG_ERR("Not changing %s, which lacks a change that another node has sent",
                  path_.c_str());
      return false;
    }
    std::this_thread::sleep_for(200ms);
  }
}

bool SentChange::Push(DBHandler& db) {
  if (!ready_ || !MaySend(db, key_)) return false;
  if (!shared_) {
    if (ZARVMailNodeCluster().setDatabaseFile(key_, db.getDBPath())) return true;
    MAILLOG_ERR("Fail to set file %s", db.getDBPath().c_str());
    return false;
  }
  ZARVMailNodeCluster backend;
  // Counted once the push is on its way: a count without a push would keep the other nodes waiting
  // for a change that never comes. This copy's number goes first: it is what the push carries, and
  // a number above the key's only lets the others go on.
  const int next = generation_ + 1;
  if (!file_push::PushWhileLocked(backend, key_, db.getDBPath()) ||
      !file_push::SetCopyGeneration(key_, ZARVMailNodeCluster::getHostID(), next) ||
      !file_push::SetKeyGeneration(key_, next)) {
    MAILLOG_ERR("Fail to set file %s", db.getDBPath().c_str());
    return false;
  }
  generation_ = next;
  return true;
}

bool PushDatabase(const char* key, DBHandler& db) {
  SentChange change(key, db.getDBPath(), SentChange::kNoWait);
  return change.Push(db);
}

}  // namespace zarvtarnwell
