#include "cluster/pushed_database.h"

#include <zarvtarnwell/cluster/tarnwell_cluster.h>
#include <zarvtarnwell/core/log.h>

#include <string>
#include <vector>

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

bool PushDatabase(const char* key, DBHandler& db) {
  if (!MaySend(db, key)) return false;
  if (ZARVMailNodeCluster().setFile(key, db.getDBPath(), nullptr)) return true;
  MAILLOG_ERR("Fail to set file %s", db.getDBPath().c_str());
  return false;
}

}  // namespace zarvtarnwell
