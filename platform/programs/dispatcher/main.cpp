// tarnwell-dispatcher [--no_restore]
//
// Runs in the foreground, as root, until SIGTERM or SIGINT. With --no_restore the node's mapping
// table is not restored from the backend.

#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/platform/os/file_lock.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "dispatcher/dispatcher.h"

using namespace zarvtarnwell;

namespace {

constexpr char kInstanceLock[] = "/run/lock/orvexa_server/dispatcher.lock";
constexpr unsigned kGraceSeconds = 8;

int g_stop_fd = -1;

// Work in progress may finish, but a lock or a script that hangs must not keep the node from
// stopping: SIGALRM ends the process. Files are replaced in one step, so none is left half written.
void OnStopSignal(int) {
  const int saved_errno = errno;
  alarm(kGraceSeconds);
  eventfd_write(g_stop_fd, 1);
  errno = saved_errno;
}

void Run(bool keep_addresses) {
  g_stop_fd = eventfd(0, EFD_CLOEXEC);
  if (g_stop_fd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  signal(SIGTERM, OnStopSignal);
  signal(SIGINT, OnStopSignal);
  signal(SIGPIPE, SIG_IGN);

  // Its predecessor may still be on its way out.
  const FileLock instance(kInstanceLock, std::chrono::seconds(kGraceSeconds + 1));
  if (!instance) throw std::system_error(errno, std::generic_category(), kInstanceLock);
  Dispatcher(g_stop_fd, keep_addresses).Run();
}

}  // namespace

int main(int argc, char** argv) {
  const bool no_restore = argc == 2 && strcmp(argv[1], "--no_restore") == 0;
  if (argc > 1 && !no_restore) {
    fprintf(stderr, "usage: %s [--no_restore]\n", argv[0]);
    return 2;
  }
  try {
    Run(no_restore);
    return 0;
  } catch (const std::exception& error) {
    MAILLOG(LOG_CRIT, "The dispatcher cannot run: %s", error.what());
    fprintf(stderr, "%s: %s\n", argv[0], error.what());
    return 1;
  }
}
