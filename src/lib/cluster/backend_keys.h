// The names of backend keys that several sources compose.

#pragma once

#include <zarvtarnwell/cluster/backendWrapper.h>
#include <zarvtarnwell/platform/package/cluster_keys.h>
#include <zarvtarnwell/platform/package/key_tree.h>

#include <string>

namespace zarvtarnwell {

// A key as the backend and the store's files name it.
inline std::string CompleteKey(const std::string& key) {
  return orvexa::config::KeyTreeStore::instance().keyComplete(key);
}

// Exists while the lock is held, with the id of the holder's node as its value.
inline std::string LockKey(const std::string& name) { return kLockDir + ("/" + name); }

// One entry of a node's task queue.
inline std::string TaskKey(const std::string& node, const std::string& task_name) {
  return ZARV::ORVEXA_SERVER::composeFullQueueKeyPrefix(node) + "/" + task_name;
}

// The entry of `service` that the dispatcher of `node` keeps renewing in the service registry. The
// backend drops it within seconds once the dispatcher stops, so every dispatcher also reports the
// balancer service, whatever its node's roles: that entry exists just while the node is up.
inline std::string RegistryEntryKey(const std::string& service, const std::string& node) {
  return kServiceRegistryDir + ("/" + service + "/" + node);
}

}  // namespace zarvtarnwell
