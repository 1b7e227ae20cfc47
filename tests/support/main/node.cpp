// What `./dev node` runs: one command in a fresh node that is a cluster of one, with its streams
// and status passed through.

#include "support/node.h"

#include <unistd.h>

#include <cstdio>
#include <string_view>

#include "support/cluster.h"

namespace {

int RunCommand(char** command) {
  const pid_t child = sandbox::Must(fork(), "fork");
  if (child == 0) {
    execvp(command[0], command);
    const int status = errno == ENOENT ? 127 : 126;
    std::perror(command[0]);
    _exit(status);
  }
  return sandbox::WaitFor(child);
}

}  // namespace

int main(int argc, char** argv) {
  const bool host_only = argc > 1 && std::string_view(argv[1]) == "--host-only";
  char** command = argv + (host_only ? 2 : 1);
  if (*command == nullptr) {
    std::fprintf(stderr, "usage: %s [--host-only] COMMAND...\n", argv[0]);
    return 2;
  }
  if (host_only) {
    return sandbox::RunInFreshNode([&] { return RunCommand(command); },
                                   sandbox::Contents::kHostOnly);
  }
  return sandbox::RunInFreshNode([&] {
    sandbox::MakeOneNodeCluster();
    return RunCommand(command);
  });
}
