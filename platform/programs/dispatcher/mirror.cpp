#include "dispatcher/mirror.h"

#include <zarvtarnwell/platform/os/json.h>
#include <zarvtarnwell/platform/package/cluster_keys.h>
#include <zarvtarnwell/platform/package/key_tree.h>
#include <zarvtarnwell/platform/package/paths.h>
#include <zarvtarnwell/platform/package/store_reader.h>

#include <algorithm>

#include "cluster/store_file.h"

using orvexa::config::KeyTreeStore;

namespace zarvtarnwell {
namespace {

constexpr std::chrono::milliseconds kRetryDelay = std::chrono::seconds(5);
// The clock cannot count as far as Redis lets a key live.
constexpr std::chrono::milliseconds kLongestDelay = std::chrono::hours(1);

std::vector<std::string> KeysInFile(const char* name) {
  const std::optional<Json::Value> file = ReadJsonFile(std::string(kStoreDir) + name);
  return file && file->isObject() ? file->getMemberNames() : std::vector<std::string>();
}

}  // namespace

Mirror::Mirror(bool keep_addresses) {
  if (!keep_addresses) return;
  for (const std::string& key : KeysInFile(kMappingTable)) kept_.insert(key);
}

void Mirror::OnChange(Backend& backend, const std::string& key) {
  kept_.erase(key);
  Copy(backend, key);
}

std::vector<std::string> Mirror::CatchUp(Backend& backend) {
  std::vector<std::string> keys = backend.MirroredKeys();
  // A mark is worth nothing without its backend key, and keeps the next one from being set.
  for (const std::string& mark : KeysInFile(kSyncMarkDir)) keys.push_back(mark);
  return CopyAll(backend, keys);
}

std::vector<std::string> Mirror::Tick(Backend& backend) {
  return CopyAll(backend, again_.TakeDue());
}

std::vector<std::string> Mirror::CopyAll(Backend& backend, const std::vector<std::string>& keys) {
  std::vector<std::string> changed;
  for (const std::string& key : keys) {
    if (Copy(backend, key)) changed.push_back(key);
  }
  return changed;
}

bool Mirror::Copy(Backend& backend, const std::string& key) {
  const KeyTreeStore& tree = KeyTreeStore::instance();
  if (!tree.isMirrored(key) || tree.keyComplete(key) != key) return false;

  // The lock first and the value second. A writer on this node holds the lock from before its write
  // to the backend until after its write to the file, so what is read here is never the older one.
  StoreFile file(kStoreDir, toLeagalFileName(key));
  const auto time_to_live = backend.TimeToLive(key);
  const std::optional<std::string> value = backend.Get(key);
  if (time_to_live) again_.Add(key, std::min(*time_to_live, kLongestDelay));

  if (file && file.Get(key) == value) {
    kept_.erase(key);
    return false;
  }
  if (kept_.contains(key)) return false;
  if (file && file.Put(key, value) >= 0) return true;
  again_.Add(key, kRetryDelay);
  return false;
}

}  // namespace zarvtarnwell
