/*
 * Keeps a node in step with the backend from one loop that polls the change feed, the stop
 * descriptor and a local datagram socket. Run calls Serve for each connection; a BackendError ends
 * it, and Run records the health, pauses and connects anew. Serve subscribes, catches up, and then
 * hands each change and a regular tick to the mirror, the service sync and the file pushes, while
 * the status is kept up even during a suspension. The mirror goes first, and the settings it
 * reports as changed while catching up or ticking are passed on to the sync.
 */
#include "dispatcher/dispatcher.h"

#include <zarvtarnwell/cluster/tarnwell_cluster.h>
#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/platform/os/text.h>
#include <zarvtarnwell/platform/package/cluster_keys.h>
#include <zarvtarnwell/platform/package/paths.h>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <system_error>

#include "cluster/store_file.h"

using namespace std::chrono_literals;
using ZARV::ORVEXA_SERVER::ZARVMailNodeCluster;

namespace zarvtarnwell {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kTickInterval = 1s;
constexpr auto kReconnectDelay = 200ms;

UniqueFd ListenForLocalEvents() {
  const sockaddr_un address = DispatcherAddress();
  UniqueFd listener(socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  // A socket file left by an earlier process would make bind fail. The instance lock that main
  // takes first ensures that no running dispatcher loses its socket here.
  unlink(address.sun_path);
  // The name takes its mode from the socket, so it is never open to others.
  if (!listener || fchmod(listener.get(), 0600) != 0 ||
      bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    throw std::system_error(errno, std::generic_category(), address.sun_path);
  }
  return listener;
}

void RecordHealth(bool healthy) {
  const std::string answer = healthy ? "yes" : "no";
  StoreFile cache(kServiceStatusDir, kHealthKey);
  if (cache && cache.Get(kHealthKey) != answer) cache.Put(kHealthKey, answer);
}

// Asks as the utility would, from the start: this node's server may follow another master by now.
void CheckHealth(const Backend& backend) {
  Backend current;
  current.CheckWritable();
  if (current.RemoteMaster() != backend.RemoteMaster())
    throw BackendError("the master has changed");
  RecordHealth(true);
}

bool IsWritable() {
  try {
    Backend().CheckWritable();
    return true;
  } catch (const BackendError&) {
    return false;
  }
}

bool IsSuspended(Backend& backend) {
  const std::optional<std::string> value = backend.Get(kSuspendKey);
  if (!value) return false;
  // Zero or text that is no number suspends until the key is removed; any other number is the Unix
  // time at which the suspension ends.
  const time_t until = ParseNumber<time_t>(*value).value_or(0);
  return until == 0 || time(nullptr) < until;
}

void AnswerHeartbeat(Backend& backend) {
  const std::string node = ZARVMailNodeCluster::getHostID();
  // A removal of the trigger is reported as a change too, and this check keeps it from being
  // answered.
  if (!node.empty() && backend.Exists(kHeartbeatTriggerKey)) {
    backend.Set(kHeartbeatDir + ("/" + node), "alive");
  }
}

}  // namespace

Dispatcher::Dispatcher(int stop_fd, bool keep_addresses)
    : stop_fd_(stop_fd), local_events_(ListenForLocalEvents()), mirror_(keep_addresses) {}

void Dispatcher::Run() {
  while (!stopping_) {
    try {
      Serve();
    } catch (const BackendError& error) {
      // Retries come several times a second, so a repeated error is logged once. Serve clears the
      // text after it has caught up.
      if (last_error_ != error.what()) MAILLOG(LOG_WARNING, "Lost the backend: %s", error.what());
      last_error_ = error.what();
      // A broken connection alone does not make the cluster unhealthy.
      RecordHealth(IsWritable());
      if (!suspended_) sync_.Tick();
      Wait(-1, kReconnectDelay);
    }
  }
}

void Dispatcher::Serve() {
  // Subscribed before anything is read, so that no change falls between the two.
  ChangeFeed changes;
  Backend backend;
  CheckHealth(backend);
  status_.Tick(backend);

  suspended_ = IsSuspended(backend);
  if (!suspended_) CatchUp(backend);
  if (!std::exchange(last_error_, "").empty()) MAILLOG(LOG_NOTICE, "The backend is back");

  auto next_tick = Clock::now() + kTickInterval;
  while (!stopping_) {
    if (Clock::now() >= next_tick) {
      CheckHealth(backend);
      status_.Tick(backend);
      CheckSuspension(backend);
      if (!suspended_) Tick(backend);
      // Counted from the end of the work, so a slow tick is not followed by a burst. The wait
      // below rounds up: with 0.4 ms left, rounding down would poll with 0 and spin.
      next_tick = Clock::now() + kTickInterval;
    }

    // Changes already received are used up before waiting, since they would not make the
    // descriptor readable again.
    if (const std::optional<std::string> key = changes.Next()) {
      status_.OnChange(backend, *key);
      if (*key == kSuspendKey) CheckSuspension(backend);
      if (!suspended_) OnChange(backend, *key);
    } else if (Wait(changes.fd(),
                    std::chrono::ceil<std::chrono::milliseconds>(next_tick - Clock::now()))) {
      changes.Receive();
    }
  }
}

void Dispatcher::CatchUp(Backend& backend) {
  for (const std::string& key : mirror_.CatchUp(backend)) sync_.OnSetting(key);
  sync_.CatchUp(backend);
  pushes_.CatchUp();
  AnswerHeartbeat(backend);
}

void Dispatcher::OnChange(Backend& backend, const std::string& key) {
  mirror_.OnChange(backend, key);
  sync_.OnChange(backend, key);
  pushes_.OnChange(key);
  if (key == kHeartbeatTriggerKey) AnswerHeartbeat(backend);
}

void Dispatcher::Tick(Backend& backend) {
  for (const std::string& key : mirror_.Tick(backend)) sync_.OnSetting(key);
  sync_.Tick();
  pushes_.Tick();
}

void Dispatcher::CheckSuspension(Backend& backend) {
  // A suspension can also end by the clock, which no change reports, so Serve calls this on each
  // tick as well.
  const bool was_suspended = std::exchange(suspended_, IsSuspended(backend));
  if (!was_suspended || suspended_) return;
  sync_.ReloadAll();
  CatchUp(backend);
}

bool Dispatcher::Wait(int fd, std::chrono::milliseconds timeout) {
  pollfd watched[] = {{fd, POLLIN, 0}, {stop_fd_, POLLIN, 0}, {local_events_.get(), POLLIN, 0}};
  const auto& [wanted, stop, local] = watched;
  // A negative timeout would make poll wait without end, so an overdue tick counts as 0. A signal
  // ends the poll early, but the stop descriptor stays readable for the next call.
  if (poll(watched, std::size(watched), static_cast<int>(std::max(timeout, 0ms).count())) <= 0) {
    return false;
  }
  if (stop.revents) stopping_ = true;
  if (local.revents) ReceiveLocalEvent();
  // An error or hang-up counts too, so that Serve goes on to Receive.
  return wanted.revents != 0;
}

void Dispatcher::ReceiveLocalEvent() {
  char key[1024];
  const ssize_t size = recv(local_events_.get(), key, sizeof key, 0);
  if (size > 0) sync_.OnSetting(std::string(key, size));
}

}  // namespace zarvtarnwell
