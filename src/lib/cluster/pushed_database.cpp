#include "cluster/pushed_database.h"

#include <zarvtarnwell/cluster/tarnwell_cluster.h>
#include <zarvtarnwell/core/log.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "cluster/backend_keys.h"
#include "cluster/file_push/common.h"
#include "cluster/file_push/generation.h"
#include "cluster/file_push/push_lock.h"
#include "core/sql_store.h"

using ZARV::ORVEXA_SERVER::ZARVMailNodeCluster;

namespace zarvtarnwell {
namespace {

bool HasPeers() {
  std::vector<std::string> peers;
  ZARVMailNodeCluster().listPeers(peers);
  std::erase(peers, ZARVMailNodeCluster::getHostID());
  return !peers.empty();
}

// For a copy that lacks changes that no push brings it, since the node joined after them: the copy
// of a node that is up and holds them all is sent, in the place of any push still on its way. Under
// the key's lock, so that no other change comes between. Returns whether nothing more is to be
// asked.
bool AskForCurrentCopy(ZARVMailNodeCluster& backend, const std::string& self, const char* key,
                       const std::string& path, int generation) {
  std::vector<std::string> tasks;
  backend.ls(ZARV::ORVEXA_SERVER::composeFullQueueKeyPrefix(self), tasks);
  const std::string suffix = std::string("_") + key;
  if (std::ranges::any_of(tasks, [&](const std::string& task) { return task.ends_with(suffix); })) {
    return true;
  }
  std::vector<std::string> peers;
  backend.listBackendPeers(peers);
  for (const std::string& peer : peers) {
    if (peer == self || !backend.exist(RegistryEntryKey(kBalancerService, peer)) ||
        file_push::CopyGeneration(key, peer) != generation) {
      continue;
    }
    if (!backend.PushFrom(peer, key, path, nullptr)) return false;
    MAILLOG(LOG_NOTICE, "Asked another node for its copy of %s, which lacks changes", path.c_str());
    return true;
  }
  return false;
}

// A failure leaves the stand-in in place, and the next push of the database asks again.
void AskForCopy(const char* key, const std::string& path) {
  if (ZARVMailNodeCluster().fetchFile(key, path)) {
    MAILLOG(LOG_NOTICE, "Asked another node for its copy of %s", path.c_str());
  } else {
    MAILLOG_ERR("Failed to ask another node for its copy of %s", path.c_str());
  }
}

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

bool MaySend(DBHandler& db, const char* key) {
  const std::string path = db.getDBPath();
  if (db.IsStandIn()) {
    MAILLOG_ERR("Not sending %s, which waits for another node's copy", path.c_str());
    AskForCopy(key, path);
    return false;
  }
  const int sound = CheckIntegrity(db);
  if (sound == SQLITE_OK) return true;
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
    if (ZARVMailNodeCluster().setFile(key_, db.getDBPath(), nullptr)) return true;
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
