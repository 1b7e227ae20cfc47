// What the tests of the store, the backend and the dispatcher share.

#pragma once

#include <zarvtarnwell/cluster/config_store.h>
#include <zarvtarnwell/cluster/tarnwell_cluster.h>
#include <zarvtarnwell/platform/package/cluster_keys.h>
#include <zarvtarnwell/platform/package/paths.h>

#include <gmock/gmock.h>
#include <syslog.h>

#include "support/cluster.h"
#include "support/sandbox.h"

namespace sandbox {

inline constexpr char kUnset[] = "(unset)";

// A key as this node's store has it, and as the backend has it.
inline std::string InStore(const std::string& key) {
  std::string value;
  return mailConfGet(key, value) == 0 ? value : kUnset;
}

inline std::string InBackend(const std::string& key) {
  std::string value;
  return ZARV::ORVEXA_SERVER::OrvexaServerBACKENDWrap().getKey(key, value, true) ? value : kUnset;
}

[[nodiscard]] inline bool ReachesStore(const std::string& key, const std::string& value) {
  return Eventually([&] { return InStore(key) == value; });
}

inline std::string StorePath(const std::string& file) { return zarvtarnwell::kStoreDir + file; }

// Runs a command on this node's own server.
inline std::string RedisCli(std::vector<std::string> command) {
  command.insert(command.begin(), {"redis-cli", "-p", std::to_string(zarvtarnwell::kBackendPort),
                                   "-a", kBackendPassword});
  return MustRun(command);
}

inline void ControlDispatcher(const std::string& verb) {
  MustRun({std::string(zarvtarnwell::kTargetDir) + "/scripts/cluster/dispatcher.sh", verb});
}

}  // namespace sandbox
