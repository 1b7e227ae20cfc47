// Sync marks, as the store and the dispatcher need them.

#pragma once

#include <zarvtarnwell/platform/package/cluster_keys.h>

#include <string>

namespace zarvtarnwell {

// How long the mark of a changed setting lives, if no dispatcher clears it first.
inline constexpr int kSyncMarkSeconds = 30;

// The key of a sync mark. Its value is the service's name.
inline std::string composeServStatusKey(const std::string& node, const std::string& service,
                                        const std::string& tag) {
  return kSyncMarkDir + ("/serv_status-" + node + "|" + service + "|" + tag);
}

// Marks the services that read a changed key, on every member, or with `ownOnly` on this node
// alone. A mark that cannot be set is logged.
void MarkServices(const std::string& key, bool ownOnly = false);

}  // namespace zarvtarnwell
