// How a node is put together. For node.cpp; tests have no use for it.

#pragma once

#include <string>

#include "support/system.h"

namespace sandbox {

// Moves the caller to the namespace that `handle` stands for.
void Join(const Descriptor& handle);

// Opens a namespace ("net", "mnt", ...) of a process ("self", or a process id).
Descriptor OpenNamespace(const std::string& process, const std::string& kind);

// Returns a new network namespace that holds nothing but a bridge.
Descriptor MakeBridge();

// Gives the caller's new network namespace its loopback, and an eth0 that is plugged into `bridge`.
void ConnectNetwork(const Descriptor& bridge, const std::string& port, const std::string& ip);

// Replaces the root of the caller's new mount namespace by a throw-away overlay of it. The archive
// `image`, unless that is empty, is laid over it. `directory` will be visible at its usual place.
void MountRoot(const std::string& image, const std::string& directory);

// What a shutdown does to /run and /tmp, and what the next boot puts there.
void EmptyVolatileDirectories();
void MakeRuntimeDirectories();

// The node's syslog daemon.
class LogCollector {
 public:
  LogCollector();
  [[noreturn]] void Serve();

 private:
  Descriptor socket_;
  Descriptor file_;
};

}  // namespace sandbox
