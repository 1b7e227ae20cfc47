// Writing the configuration store. It is read with mailConfGet, from store_reader.h.
//
// A setting goes to the cluster backend first and to this node's file second; the dispatchers of
// the other nodes copy it from the backend into theirs.

#pragma once

#include <zarvtarnwell/cluster/cluster_c.h>
#include <zarvtarnwell/platform/package/store_reader.h>

#include <json/forwards.h>

#include <map>
#include <string>

// The keys that can be set while the cluster is unhealthy; ends with a null pointer. Setting one is
// announced to this node's dispatcher, even if the value stays the same.
extern const char* grgClusterFailedMaySetKeyList[];

// Stores a setting and marks the services that read it for a sync on every node. With `sync` it
// goes to the backend too, for `ttl` seconds (0: for good), and is refused while the cluster is
// unhealthy; a value that the backend holds already is not written again (a missing key has the
// empty one), and only this node's copy is brought up to it. Without `sync` the same goes for
// this node's copy alone. Returns 0, or -1 with a log line.
//
// With `sync`, 0 means that the backend's master holds the value, and so every node will. It has
// waited up to a second for the replicas that are connected, also when the master held the value
// already, since its writer's wait may have given up; one that did not answer in time is logged
// with the count, and has the value only once it catches up: if the master dies before, the value
// is lost with it unless the replica promoted in its place had answered.
int mailConfSet(const std::string& key, const std::string& value, bool sync = true, int ttl = 0);

// Stores many settings in parallel, as above. The backend is asked what it holds of them all in
// one read, which decides for each key as the single form's write would: only those that it or
// this node's copy lacks are written. The replicas are waited for once: by that read when the
// backend holds every value, else by the writes. Returns 0, or -1 if any was not stored; the
// others are.
int mailConfSet(const std::map<std::string, std::string>& keyValues);

// Whether `key` can be read and holds `value`.
bool mailConfCheckKeyValue(const char* key, const char* value);

// Decides on a change while the file is locked: a negative result refuses it, 0 means that there is
// nothing to write, a positive one lets it go ahead. 2 writes the file and marks the services of
// this node alone: the change was made elsewhere, and this node only catches up with it. A missing
// member has an empty `oldValue`.
using MailConfChangeCallback = int (*)(const std::string& key, const std::string& oldValue,
                                       const std::string& newValue, bool remove, int ttl,
                                       bool sync);

// Sets or removes one member of the JSON file `dir` + `fileName`, under that file's lock, and then
// marks the key's services for a sync. The member is named by `key`, completed if `useKeyTree`.
// `ttl` and `sync` are only handed to `callback`, which may be null. Returns 1 if the file was
// written, 0 if there was nothing to write, or -1 with the file as it was.
int dumpMailConfToFile(const std::string& fileName, const std::string& key,
                       const std::string& value, bool remove, bool useKeyTree,
                       const std::string& dir, int ttl, bool sync, MailConfChangeCallback callback);

// Sets `out` to the addresses of the nodes on which `service` is alive, joined by blanks. Returns
// 0, or -1 with `out` unchanged.
int aliveServiceGet(const std::string& service, std::string& out);

// 1 if several peers have an address, 0 if just one has, -1 if none has.
int checkAAStructure();

// The content-scan rules, a JSON array. Anything else in the store loads as an empty one. Both
// return 0 or -1.
int SaveMCPRules(const Json::Value& rules);
int LoadMCPRules(Json::Value& rules);

// Whose mail the full-text search may index (true) and may not (false).
enum FTS_RULE_TYPE : int { FTS_RULE_USER = 0, FTS_RULE_GROUP = 1 };

// Stores rules that are given by name. An unknown name is logged and left out. Returns 0 or -1.
int ftsRuleMapSet(FTS_RULE_TYPE type, const std::map<std::string, bool>& rules);

// Adds the stored rules to `rules`, by lower-case name if `names`, else by decimal id. Who is both
// allowed and forbidden is forbidden. Returns 0 or -1.
int ftsRuleMapGet(FTS_RULE_TYPE type, std::map<std::string, bool>& rules, bool names);
