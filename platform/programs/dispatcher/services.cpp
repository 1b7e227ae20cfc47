#include "dispatcher/services.h"

#include <zarvtarnwell/cluster/tarnwell_cluster.h>
#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/platform/os/exec.h>
#include <zarvtarnwell/platform/os/file.h>
#include <zarvtarnwell/platform/os/file_replacer.h>
#include <zarvtarnwell/platform/os/json.h>
#include <zarvtarnwell/platform/os/text.h>
#include <zarvtarnwell/platform/package/cluster_keys.h>
#include <zarvtarnwell/platform/package/key_tree.h>
#include <zarvtarnwell/platform/package/paths.h>
#include <zarvtarnwell/platform/package/store_reader.h>

#include <cerrno>
#include <cstring>

#include "cluster/store_file.h"
#include "cluster/sync_mark.h"

using namespace ZARV::ORVEXA_SERVER;
using orvexa::config::KeyTreeStore;

namespace zarvtarnwell {
namespace {

// How long a changed setting waits for its mark.
constexpr std::chrono::seconds kMarkDelay{2};

constexpr unsigned kTicksPerProbe = 10;
constexpr unsigned kTicksPerReport = 2;
constexpr unsigned long kEntrySeconds = 8;

// What a daemon's script says to "status".
constexpr int kRunning = 0;
constexpr int kNotInstalled = 1;

std::vector<std::string> AllServices() {
  std::vector<std::string> services;
  for (const char* role : {kMailerKey, kStoragerKey, kBalancerKey}) {
    KeyTreeStore::instance().roleKeyToServ(role, services);
  }
  return services;
}

// A daemon that is stopped or not installed has nothing to reload.
void Reload(const std::string& service) {
  const std::string script = KeyTreeStore::instance().getServScript(service);
  if (!WLIBCFileExist(script)) return;
  const int status = WLIBCExec(script, "reload");
  if (status != 0 && WLIBCExec(script, "status") != kNotInstalled) {
    MAILLOG_ERR("Failed to %s reload, err: %d", script.c_str(), status);
  }
}

// The copy goes first: once the cluster no longer looks busy, this node can set the mark again.
void ClearMark(const std::string& mark) {
  StoreFile file(kStoreDir, toLeagalFileName(mark));
  if (file) file.Put(mark, std::nullopt);
  Backend().Delete(mark);
}

void WriteStatusFile(Backend& backend, const std::string& service) {
  const std::string directory = kServiceRegistryDir + ("/" + service);
  Json::Value states(Json::objectValue);
  for (const std::string& entry : backend.List(directory)) {
    if (const auto state = ParseNumber<int>(backend.Get(entry).value_or(""))) {
      states[entry.substr(directory.size() + 1)] = *state;
    }
  }

  const std::string path = kServiceStatusDir + toLeagalFileName(service);
  const std::string text = CompactJson(states);
  const std::optional<std::string> old_text = ReadWholeFile(path);
  if (old_text ? *old_text == text : states.empty()) return;
  if (!ReplaceFile(path, text, 0644, kPackageUser)) {
    MAILLOG_ERR("Failed to write %s, error: %s", path.c_str(), strerror(errno));
  }
}

}  // namespace

ServiceSync::ServiceSync() { ReloadAll(); }

void ServiceSync::ReloadAll() {
  for (const std::string& service : AllServices()) {
    unmarked_.Cancel(service);
    worker_.Post(service, [service] { Reload(service); });
  }
}

void ServiceSync::OnChange(Backend& backend, const std::string& key) {
  if (KeyTreeStore::instance().treeGet(key) != kSyncMarkDir) {
    OnSetting(key);
    return;
  }
  const std::optional<std::string> service = backend.Get(key);
  if (!service || key != composeServStatusKey(ZARVMailNodeCluster::getHostID(), *service, "")) {
    return;
  }
  unmarked_.Cancel(*service);
  // Cleared after a failed reload too: while a mark is pending the cluster takes no new member.
  worker_.Post(key, [key, service = *service] {
    Reload(service);
    ClearMark(key);
  });
}

void ServiceSync::CatchUp(Backend& backend) {
  for (const std::string& mark : backend.List(kSyncMarkDir)) OnChange(backend, mark);
}

void ServiceSync::OnSetting(const std::string& key) {
  for (const std::string& service : KeyTreeStore::instance().getKeyServ(key)) {
    unmarked_.Add(service, kMarkDelay);
  }
}

void ServiceSync::Tick() {
  for (const std::string& service : unmarked_.TakeDue()) {
    worker_.Post(service, [service] { Reload(service); });
  }
}

void ServiceStatus::OnChange(Backend& backend, const std::string& key) {
  for (const std::string& service : AllServices()) {
    if (key.starts_with(RegistryKey(service, ""))) WriteStatusFile(backend, service);
  }
}

void ServiceStatus::Tick(Backend& backend) {
  if (ticks_ % kTicksPerProbe == 0) worker_.Post("probe", [this] { Probe(); });
  if (ticks_ % kTicksPerReport == 0) Report(backend);
  ++ticks_;
  for (const std::string& service : AllServices()) WriteStatusFile(backend, service);
}

void ServiceStatus::Probe() {
  for (const std::string& service : AllServices()) {
    const std::string script = KeyTreeStore::instance().getServScript(service);
    if (script.empty()) continue;
    const bool running = WLIBCExec(script, "status") == kRunning;
    const std::lock_guard lock(mutex_);
    states_[service] = running ? kServAlive : kServDown;
  }
}

void ServiceStatus::Report(Backend& backend) {
  const std::string node = ZARVMailNodeCluster::getHostID();
  if (node.empty()) return;

  std::unique_lock lock(mutex_);
  std::map<std::string, int> states = states_;
  lock.unlock();

  // It has no daemon of its own: a node can be elected master balancer while it is up.
  states[kBalancerService] = kServAlive;
  for (const auto& [service, state] : states) {
    backend.Set(RegistryKey(service, node), std::to_string(state), kEntrySeconds);
  }
}

}  // namespace zarvtarnwell
