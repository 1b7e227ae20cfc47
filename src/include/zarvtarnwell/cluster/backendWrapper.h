// The client of the key/value backend that all nodes of a cluster share.
//
// Keys form a tree with "/" as the separator; a directory exists while there is a key below it.
// Every operation runs the backend utility and waits for it. Keys are completed by the key tree
// unless an operation says otherwise. Failure is a plain false, which the caller logs.

#pragma once

#include <zarvtarnwell/cluster/cluster_c.h>

#include <json/forwards.h>

#include <string>
#include <vector>

namespace ZARV::ORVEXA_SERVER {

// What an entry of a task queue asks for.
enum TASK_TYPE : int { TASK_TREE = 0, TASK_KEY = 1, TASK_SERVICE = 2, TASK_FILE = 3 };

// The directory that holds the task queue of a node.
std::string composeFullQueueKeyPrefix(const std::string& server);

// The key under which an arbitrary file is pushed: "sync_file-_a_b" for "/a/b".
std::string composeCustomSyncFileKey(const std::string& path);

class OrvexaServerBACKENDWrap {
 public:
  OrvexaServerBACKENDWrap() = default;
  // The arguments are ignored: the utility finds the backend by itself.
  OrvexaServerBACKENDWrap(const std::string&, const std::string&, const std::string&) {}

  // Keys

  // Stores a value for `ttl` seconds (0: for good). One of 128 KiB or more cannot be handed to the
  // utility, and is logged and refused.
  bool setKey(const std::string& key, const std::string& value, int ttl);
  // Appends the value to `out`, which is emptied if the utility reports a failure. Any read sees
  // every write that ended before it, `linear` or not.
  bool getKey(const std::string& key, std::string& out, bool linear);
  // Whether a key or a directory exists; false also if the backend cannot be reached.
  bool exist(const std::string& key);
  // Removes a key from this node's store and from the backend. A missing key is no failure.
  bool removeKey(const std::string& key);
  // Removes a directory, whose key is not completed, with all that is below it.
  bool removeDir(const std::string& key);
  // Appends the names of a directory's children. A backend that cannot be reached lists nothing;
  // the result is false only if the utility could not be run or waited for.
  bool ls(const std::string& key, std::vector<std::string>& names);
  // Sets a member of `tree` for each child of a directory. A child that cannot be read is logged
  // and left out; a missing directory has none.
  bool getTree(const std::string& key, Json::Value& tree);

  // Locks, which exclude every process of every node

  // Takes a lock that ends by itself after `ttl` seconds. False at once if it is held.
  bool acquireLock(const std::string& name, unsigned long ttl);
  // Ends a lock, whoever holds it.
  bool releaseLock(const std::string& name);
  // Tries `tries` times, a second apart, to take a lock for 15 minutes.
  bool getUploadKeyLock(const std::string& name, int tries);

  // Task queues, in which one node leaves work for another

  bool taskExist(const std::string& server, const std::string& taskName);
  // Queues "TYPE|tree|key" for the node `server`. Logs a failure.
  bool taskAdd(const std::string& server, const std::string& taskName, const std::string& key,
               TASK_TYPE type, const std::string& tree);

  // The backend's master

  // Whether this node's address is the master's.
  bool isRedisMaster();
  // Makes this node's server the master, also after its next start. Logs a failure.
  bool becomeRedisMaster();
};

}  // namespace ZARV::ORVEXA_SERVER
