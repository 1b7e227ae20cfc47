// Linked into every program of a sanitized build. The settings are compiled in because a daemon
// may have no environment to read them from, and no standard error that anyone sees.

#include <unistd.h>

extern "C" {

// Reports go to the node's own /dev/shm, where any user can write and the node looks when it ends.
const char* __asan_default_options() { return "log_path=/dev/shm/sanitizer:handle_abort=1"; }

// GCC's UBSan only writes to standard error. By aborting, it has ASan file a report as well.
// The path is repeated because UBSan's setting replaces ASan's.
const char* __ubsan_default_options() { return "log_path=/dev/shm/sanitizer:abort_on_error=1"; }

// Asked just before the leak check at exit. That check attaches to the process with ptrace, which
// needs root, or ids that are all the same.
int __lsan_is_turned_off() {
  if (seteuid(0) == 0) return 0;
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  return setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0;
}
}
