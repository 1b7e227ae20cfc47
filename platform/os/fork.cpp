#include <zarvtarnwell/platform/os/fork.h>

#include <zarvtarnwell/platform/os/error.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <initializer_list>

namespace {

bool LetGoOfTheCaller() {
  for (int number = 1; number < NSIG; ++number) signal(number, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);

  const int null = open("/dev/null", O_RDWR);
  for (const int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (dup2(null, stream) < 0) return false;
  }
  closefrom(STDERR_FILENO + 1);
  return setsid() >= 0 && chdir("/") == 0;
}

}  // namespace

WLIBCForkResult WLIBCProcForkChildNoWait() {
  // A go-between forks the child and exits at once, which hands the child over to init. The caller
  // waits for it, so its descriptors are its own again by the time this returns.
  const pid_t go_between = fork();
  if (go_between == 0) {
    const pid_t child = LetGoOfTheCaller() ? fork() : -1;
    if (child != 0) _exit(child < 0 ? EXIT_FAILURE : EXIT_SUCCESS);
    // Or syslog would go on using the number of a descriptor that is closed.
    closelog();
    return kForkInChild;
  }

  // If the caller ignores SIGCHLD there is no status, and this stays 0.
  int status = 0;
  if (go_between > 0) TEMP_FAILURE_RETRY(waitpid(go_between, &status, 0));
  if (go_between > 0 && status == 0) return kForkInParent;
  WLIBC_ERR_SET(kErrSystem);
  return kForkFailed;
}
