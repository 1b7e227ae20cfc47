// The event dispatcher: follows the backend's changes and acts on them for this node.
//
// One thread talks to the backend and keeps the store up to date. All that may take long, such as
// running a script, is handed to a Worker.

#pragma once

#include <zarvtarnwell/platform/os/descriptor.h>

#include <chrono>
#include <string>

#include "backend/backend.h"
#include "dispatcher/mirror.h"
#include "dispatcher/pushes.h"
#include "dispatcher/services.h"

namespace zarvtarnwell {

class Dispatcher {
 public:
  // `stop_fd` becomes readable when the dispatcher is to end. Mirror explains `keep_addresses`.
  // Throws std::system_error if it cannot listen for this node's events.
  Dispatcher(int stop_fd, bool keep_addresses);

  // Returns when told to stop. While the backend is away it keeps trying to reach it.
  void Run();

 private:
  // Follows one connection to the master. Throws BackendError when that ends.
  void Serve();

  // The three occasions to act. None arises during a suspension.
  //
  // Changes may have been missed: at the start, after a lost connection and after a suspension.
  void CatchUp(Backend& backend);
  // A key has been written or removed.
  void OnChange(Backend& backend, const std::string& key);
  // About once a second.
  void Tick(Backend& backend);

  // Reads the suspension key, and catches up if a suspension has ended.
  void CheckSuspension(Backend& backend);

  // Waits until `fd`, if there is one, is readable, and returns whether it is. May return early.
  bool Wait(int fd, std::chrono::milliseconds timeout);
  void ReceiveLocalEvent();

  int stop_fd_;
  UniqueFd local_events_;
  bool stopping_ = false;
  bool suspended_ = false;
  std::string last_error_;

  Mirror mirror_;
  ServiceSync sync_;
  ServiceStatus status_;
  FilePushes pushes_;
};

}  // namespace zarvtarnwell
