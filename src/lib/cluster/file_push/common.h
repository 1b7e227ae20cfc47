// What the two sides of a push share: its keys, and the look-ups that either may fail.

#pragma once

#include <zarvtarnwell/cluster/KvfileBuffer.h>
#include <zarvtarnwell/cluster/backendWrapper.h>

#include <optional>
#include <string>
#include <vector>

namespace zarvtarnwell::file_push {

using ZARV::ORVEXA_SERVER::OrvexaServerBACKENDWrap;

// The backend keys that belong to a pushed key.
std::string UploadKey(const std::string& key);
std::string PushKey(const std::string& key);

// The name of a lock that excludes nobody, but says that somebody waits for the lock `name`. The
// dispatchers then stand back: one after the other they could hold it for longer than setFile
// waits, for a push that is about to be replaced.
std::string WaiterMark(const std::string& name);

// The key that says that `node` has no sound copy of the database pushed under `key`; it goes once
// that node has sent or received one.
std::string UnsoundMark(const std::string& key, const std::string& node);

// Pushes this node's database at `path` under `key` for a caller that holds the key's PushLock,
// with the checks of setDatabaseFile. False, logged, if it is refused.
bool PushWhileLocked(OrvexaServerBACKENDWrap& backend, const std::string& key,
                     const std::string& path);

// Each logs its failure.
bool GetOwnId(std::string& id);
bool GetPeers(std::vector<std::string>& peers);
std::optional<ZARV::ORVEXA_SERVER::FileBuffer> OpenBuffer(OrvexaServerBACKENDWrap& backend);

}  // namespace zarvtarnwell::file_push
