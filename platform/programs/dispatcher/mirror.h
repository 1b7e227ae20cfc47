// Copies keys from the backend into this node's store.

#pragma once

#include <set>
#include <string>
#include <vector>

#include "backend/backend.h"
#include "dispatcher/schedule.h"

namespace zarvtarnwell {

class Mirror {
 public:
  // With `keep_addresses` the node's mapping table is newer than the backend's, as it is after a
  // change of address: each of its entries stays until the backend's is written or agrees.
  explicit Mirror(bool keep_addresses);

  // Copies a key that has been written, or drops one that has been removed.
  void OnChange(Backend& backend, const std::string& key);

  // Does so for all keys, and returns those that it changed. A setting that the backend has never
  // heard of stays: a backend that has lost its data must not take the nodes' copies with it.
  std::vector<std::string> CatchUp(Backend& backend);

  // Drops the keys that have expired, and tries again those that could not be written. Returns
  // those that it changed.
  std::vector<std::string> Tick(Backend& backend);

 private:
  std::vector<std::string> CopyAll(Backend& backend, const std::vector<std::string>& keys);
  // Whether the store was changed.
  bool Copy(Backend& backend, const std::string& key);

  std::set<std::string> kept_;
  Schedule again_;
};

}  // namespace zarvtarnwell
