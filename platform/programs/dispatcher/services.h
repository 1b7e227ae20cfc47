// This node's mail services: has them take up changed settings, and reports how they are.

#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "backend/backend.h"
#include "dispatcher/schedule.h"
#include "dispatcher/worker.h"

namespace zarvtarnwell {

// Reloads a service for each sync mark of this node, and then clears the mark. Marks with a tag
// belong to whoever set them.
class ServiceSync {
 public:
  // Reloads every service, as ReloadAll.
  ServiceSync();

  // Has every service of this node take up the store as it is. For when the node may have missed
  // changes that it cannot tell any more: while the dispatcher did not run or was suspended, a
  // mark may have expired, and a setting that the library brought up to the backend on this node
  // changed nothing that the mirror would notice.
  void ReloadAll();

  // Takes up a key that has been written or removed, and is in the store by now.
  void OnChange(Backend& backend, const std::string& key);

  // Takes up the marks that are pending.
  void CatchUp(Backend& backend);

  // Notes that a setting has changed. Its services are reloaded soon even if no mark comes: it may
  // have expired while this node was away, or have been left out because one was still pending.
  void OnSetting(const std::string& key);

  // Starts those reloads.
  void Tick();

 private:
  Schedule unmarked_;
  Worker worker_;
};

// Keeps this node's entries in the backend's service registry alive, and every node's entries in
// the status files. An entry expires a few seconds after its node has died.
class ServiceStatus {
 public:
  // Brings the status file up to date if the key is an entry.
  void OnChange(Backend& backend, const std::string& key);

  // To be called about once a second.
  void Tick(Backend& backend);

 private:
  void Probe();
  void Report(Backend& backend);

  unsigned ticks_ = 0;
  std::mutex mutex_;
  std::map<std::string, int> states_;  // of the services that have a script, as last probed
  Worker worker_;
};

}  // namespace zarvtarnwell
