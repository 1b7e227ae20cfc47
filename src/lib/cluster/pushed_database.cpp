#include "cluster/pushed_database.h"

#include <zarvtarnwell/cluster/tarnwell_cluster.h>
#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/core/utils/text.h>
#include <zarvtarnwell/platform/package/cluster_keys.h>
#include <zarvtarnwell/platform/package/store_reader.h>

#include <optional>
#include <string>
#include <vector>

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

bool PushDatabase(const char* key, DBHandler& db) {
  if (!MaySend(db, key)) return false;
  if (ZARVMailNodeCluster().setDatabaseFile(key, db.getDBPath())) return true;
  MAILLOG_ERR("Fail to set file %s", db.getDBPath().c_str());
  return false;
}

}  // namespace zarvtarnwell
