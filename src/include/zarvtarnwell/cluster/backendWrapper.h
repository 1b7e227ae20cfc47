// The client of the key/value backend that all nodes of a cluster share.
//
// Keys form a tree with "/" as the separator; a directory exists while there is a key below it.
// Every operation runs the backend utility and waits for it. Keys are completed by the key tree
// unless an operation says otherwise. Failure is a plain false, which the caller logs.

#pragma once

#include <zarvtarnwell/cluster/FileKeyVal.h>
#include <zarvtarnwell/cluster/cluster_c.h>

#include <json/forwards.h>
#include <sys/types.h>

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
  // utility, and is logged and refused. True means that the backend's master has the value, and
  // that the replicas that are connected were waited for up to a second; when fewer answered, the
  // system log says how many did, and the value survives the master's death only on those.
  // Sync marks (keys below "service_change") and service registry entries (below
  // "service_status") are not waited for: a node's dispatcher reloads for the setting alone too,
  // and reports its services anew every few seconds.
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
  // Both at once, in one step that waits for the replicas once however many there are: `keys` as
  // removeKey does, and `directories` as removeDir does.
  bool removeKeys(const std::vector<std::string>& keys,
                  const std::vector<std::string>& directories);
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

  // The file push. Every failure is logged, and nothing is undone after one.

  // Has every other node write the regular file `srcPath` under the same path, with its owner and
  // mode, and then run a hook. `argv` is null, or the hook's path and arguments ending with null.
  // The cluster must be healthy, the file at most FileBuffer::kMaxFileSize and in szgAllowPrefix,
  // and the hook in szgAllowScriptPrefix. True once the push is queued, in the place of any earlier
  // one of this key; the dispatchers do the rest, and the content is read only then. With an
  // `owner`, a file that belongs to anybody else when the push is recorded is refused: since only
  // the recorded file is sent, what travels is then always that user's.
  bool setFile(const std::string& key, const std::string& srcPath, const char** argv = nullptr,
               uid_t owner = static_cast<uid_t>(-1));
  // setFile for a SQLite database, without a hook: its sending node sends it only if the file
  // passes the soundness check of every database that leaves a node (no stand-in, SQLite's quick
  // check) as it is read, and otherwise withdraws the push.
  bool setDatabaseFile(const std::string& key, const std::string& srcPath);
  // Has another node that is up push its copy of the database at `path` as a push of `key`, to this
  // node alone: this node's file is replaced when that arrives. For a node whose own copy has been
  // lost. The sending node checks its copy as setDatabaseFile says; one without a sound copy says
  // so in the backend, is not asked again until it has one, and asks the next node in its place.
  // The file must be here, as for setFile; true once that is queued, or if a push of the file to
  // this node is on its way already.
  bool fetchFile(const std::string& key, const std::string& path);
  // Has every node delete the file that was pushed under `key`, this one at once. True once that is
  // queued. If no file was pushed, `dstPath` is deleted here only, with the caller's ids; that this
  // fails is not logged.
  bool deleteFile(const std::string& key, const std::string& dstPath);

  // What the dispatchers call. Both take the push's lock, and are true if there is no record.

  // Works off the record under `recordKey`: deleteLocalFile for a deletion, else dumpFileToBuffer.
  bool setFileSender(const std::string& recordKey);
  // Writes the file whose record is under the upload key of `key`, runs its hook and removes this
  // node's task. False, with the task left, also while the content is not in the buffer yet.
  bool setFileReceiver(const std::string& key);

  // The steps of those. The caller holds the push's lock.

  // setFileReceiver's work under the push's lock; `record` is what it found.
  bool receiveLocked(const std::string& key, const std::string& self, FileKeyVal& record);

  // Clears the previous push of `key`, queues a task for each node (for the record's `askedBy`
  // alone, if it names one) and writes the record.
  bool startNewTask(const std::string& senderID, const std::string& key, FileKeyVal& record,
                    bool includeSelf);
  // setFile, setDatabaseFile and fetchFile: a push of the file `srcPath` of the node `sender`; with
  // an `owner`, as setFile says. With `asker`, for that node alone.
  bool PushFrom(const std::string& sender, const std::string& key, const std::string& srcPath,
                const char** argv, uid_t owner = static_cast<uid_t>(-1), bool database = false,
                const std::string& asker = "");
  // fetchFile for the node `asker`; with the push of a copy that its sender has `withdrawn`, in
  // that one's place, from another node. Of the nodes that may send it, the one whose copy holds
  // the most of the key's changes does; with `generation`, only one whose copy holds that many.
  bool FetchFor(const std::string& asker, const std::string& key, const std::string& path,
                const FileKeyVal* withdrawn = nullptr, int generation = -1);
  // The push that `record` describes, anew and from the node `sender`.
  bool PushInstead(const std::string& sender, FileKeyVal record);
  // Writes a record under `key` with its `randNum` one higher. Without `force` it is the stored
  // record that is written, if there is one under the push key (`usePushKey`) or the upload key.
  bool hookKey(FileKeyVal& record, const std::string& key, bool force, bool usePushKey);
  // Reads the record under `key` into a fresh `out`. A missing key is logged at debug priority.
  bool fetchFileKeyVal(const std::string& key, FileKeyVal& out);
  // On the node that pushed the file: puts the content into the buffer, unless it is there, and
  // writes the record under the pushed key. On any other node: true. A database that fails its
  // check as it is read is not sent: the push is withdrawn, and the backend says that this node
  // has no sound copy of it.
  bool dumpFileToBuffer(FileKeyVal& record);
  // Says that this node has no sound copy of a database, and withdraws its push of it.
  void WithdrawUnsound(const FileKeyVal& record, const std::string& self);
  // For a push of this node's change that it withdraws: no other node waits for the change.
  void Uncount(const std::string& key, const std::string& self);
  // Deletes this node's copy, if it has one, and removes this node's task.
  bool deleteLocalFile(const FileKeyVal& record);
  // Removes the task of `server`, or those of `all` nodes, for the record under `recordKey`. If
  // none is left, and unless `entryOnly`, the record under the upload key goes too, and with it the
  // content in the buffer or, after a `deletion`, the pushed key.
  bool taskRemove(const std::string& server, const std::string& recordKey, bool all, bool deletion,
                  bool entryOnly);
  // Sets `isLast` to whether no node has a task of the record; `removeTasks` removes those found.
  bool lastTaskCheck(FileKeyVal& record, bool& isLast, bool removeTasks);
  // The address at which this node reaches the file buffer, which runs on the master balancer.
  bool getFileBufferAddr(std::string& out);

  // The backend's master

  // Whether this node's address is the master's.
  bool isRedisMaster();
  // Makes this node's server the master, also after its next start. Logs a failure.
  bool becomeRedisMaster();
};

}  // namespace ZARV::ORVEXA_SERVER
