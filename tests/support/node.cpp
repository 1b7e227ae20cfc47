#include "support/node.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <stdexcept>

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

#include "support/boot.h"
#include "support/eventually.h"
#include "support/files.h"
#include "support/log.h"

namespace sandbox {
namespace {

constexpr int kKilled = 128 + SIGKILL;
constexpr int kSandboxFailed = 125;

// What the nodes of one run have in common. Every process of the run inherits it.
struct Site {
  struct Shared {
    std::atomic<int> nodes;
    std::atomic<bool> failed;
  };

  std::string image;
  std::string directory;
  Descriptor host_mounts;
  Descriptor bridge;
  Shared* shared;
};

std::optional<Site> site;

std::string IpOfNode(const std::string& number) { return "10.0.0." + number; }

// Forks a child that runs `body` and never returns into the caller's code.
pid_t Fork(const std::function<int()>& body) {
  std::fflush(nullptr);
  if (const pid_t child = Must(fork(), "fork")) return child;
  int status = kSandboxFailed;
  try {
    status = body();
  } catch (const std::exception& error) {
    std::cerr << "uncaught exception: " << error.what() << std::endl;
  } catch (...) {
    std::cerr << "uncaught exception" << std::endl;
  }
  std::fflush(nullptr);
  _exit(status);
}

// Only the children of a process can enter another pid namespace. So `body` runs in a grandchild,
// under a supervisor that first calls `enter`, then ends as the grandchild does, and kills it when
// it gets SIGTERM. Returns the supervisor once the grandchild is there: a caller that kills every
// process of the node next must not miss one that is still on its way in.
pid_t Supervise(const std::function<void()>& enter, const std::function<int()>& body) {
  sigset_t events, original;
  sigemptyset(&events);
  sigaddset(&events, SIGCHLD);
  sigaddset(&events, SIGTERM);
  int started[2];
  Must(pipe2(started, O_CLOEXEC), "pipe2");
  pthread_sigmask(SIG_BLOCK, &events, &original);
  const pid_t supervisor = Fork([&] {
    close(started[0]);
    enter();
    const pid_t child = Fork([&] {
      close(started[1]);
      pthread_sigmask(SIG_SETMASK, &original, nullptr);
      return body();
    });
    Must(write(started[1], "", 1), "report that the work has started");
    closefrom(STDERR_FILENO + 1);
    for (;;) {
      siginfo_t event;
      if (sigwaitinfo(&events, &event) == SIGTERM) kill(child, SIGKILL);
      event.si_pid = 0;
      waitid(P_PID, child, &event, WEXITED | WNOHANG | WNOWAIT);
      if (event.si_pid != 0) return WaitFor(child);
    }
  });
  pthread_sigmask(SIG_SETMASK, &original, nullptr);
  close(started[1]);
  // Nothing comes if the supervisor could not enter, and then it has ended.
  char byte;
  [[maybe_unused]] const ssize_t reported = TEMP_FAILURE_RETRY(read(started[0], &byte, 1));
  close(started[0]);
  return supervisor;
}

int Stop(pid_t supervisor) {
  kill(supervisor, SIGTERM);
  return WaitFor(supervisor);
}

void EnterNode(pid_t keeper) {
  // All are opened first, because /proc changes with the mount namespace.
  std::vector<Descriptor> handles;
  for (const char* kind : {"pid_for_children", "net", "uts", "ipc", "mnt"}) {
    handles.push_back(OpenNamespace(std::to_string(keeper), kind));
  }
  for (const Descriptor& handle : handles) Join(handle);
  closelog();  // or syslog() would go on writing to the previous node's socket
}

// Process 1 of a node. When it dies, the kernel kills the rest and drops the mounts.
[[noreturn]] void Init(const std::string& hostname, const std::string& ip, int ready) {
  Must(prctl(PR_SET_PDEATHSIG, SIGKILL), "prctl");
  umask(022);
  ConnectNetwork(site->bridge, hostname, ip);
  MountRoot(site->image, site->directory);
  Must(sethostname(hostname.data(), hostname.size()), "sethostname");
  WriteFile("/.node/ip", ip);
  Remove("/etc/hostname");
  WriteFile("/etc/hostname", hostname + "\n");
  if (!site->image.empty()) MakeRuntimeDirectories();

  // A lock or a pipe of the test must not be kept open from here.
  Must(dup2(ready, STDIN_FILENO), "dup2");
  closefrom(STDERR_FILENO + 1);
  LogCollector collector;
  signal(SIGCHLD, SIG_IGN);  // which reaps every orphan
  // This fails if the creator died before the death signals were armed.
  Must(write(STDIN_FILENO, "", 1), "report that the node is up");
  collector.Serve();
}

// The reports of all sanitized programs that ran in the node: see main/sanitizers.cpp.
void CollectSanitizerReports(pid_t keeper) {
  const std::string directory = "/proc/" + std::to_string(keeper) + "/root/dev/shm/";
  for (const std::string& name : ListDirectory(directory)) {
    if (!name.starts_with("sanitizer.")) continue;
    const std::string report = ReadFile(directory + name);
    // The rest are remarks, such as a leak check makes when it is killed halfway.
    if (report.find("ERROR: ") != report.npos) ReportFailure(report);
  }
}

void PrintLog() {
  for (const LogLine& line : ReadLog()) std::cerr << "log of " << OwnIp() << ": " << line << "\n";
}

void ResetEnvironment() {
  const std::string terminal = getenv("TERM") ? getenv("TERM") : "dumb";
  clearenv();
  setenv("PATH", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", 1);
  setenv("HOME", "/root", 1);
  setenv("LANG", "C.UTF-8", 1);
  setenv("TERM", terminal.c_str(), 1);
  umask(022);
}

}  // namespace

Process::Process(pid_t keeper, const std::function<std::string()>& work) {
  const auto enter = [&] {
    if (keeper != 0) EnterNode(keeper);
  };
  supervisor_ = Supervise(enter, [&] {
    // The newline tells an empty result from a process that called exit(0) halfway.
    const std::string result = work() + "\n";
    Must(write(result_.get(), result.data(), result.size()), "write the result");
#ifdef __SANITIZE_ADDRESS__
    std::fflush(nullptr);
    __lsan_do_recoverable_leak_check();
#endif
    return 0;
  });
}

Process::Process(Process&& other) noexcept
    : supervisor_(std::exchange(other.supervisor_, 0)), result_(std::move(other.result_)) {}

Process::~Process() { Kill(); }

bool Process::Running() const {
  siginfo_t end{};
  return supervisor_ != 0 && waitid(P_PID, supervisor_, &end, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         end.si_pid == 0;
}

void Process::Kill() {
  if (supervisor_ == 0) return;
  const int status = Stop(std::exchange(supervisor_, 0));
  if (status != 0 && status != kKilled) {
    ReportFailure("a background job ended with status " + std::to_string(status));
  }
}

std::string Process::WaitForBytes() {
  if (supervisor_ == 0) throw std::logic_error("the job was killed or waited for before");
  const int status = WaitFor(std::exchange(supervisor_, 0));
  std::string result = result_.Content();
  if (status != 0 || result.empty()) {
    throw std::runtime_error("the work in the node broke off with status " +
                             std::to_string(status));
  }
  result.pop_back();
  return result;
}

Node::Node() {
  if (!site) throw std::logic_error("a Node can only be made under RunInFreshNode");
  const std::string number = std::to_string(++site->shared->nodes);
  ip_ = IpOfNode(number);
  hostname_ = "node" + number;

  int ends[2];
  Must(pipe2(ends, O_CLOEXEC), "pipe");
  const Descriptor ready(ends[0], "pipe");
  const auto make_namespaces = [&] {
    Must(prctl(PR_SET_PDEATHSIG, SIGKILL), "prctl");
    close(ready.get());
    Join(site->host_mounts);
    Must(unshare(CLONE_NEWNS | CLONE_NEWPID | CLONE_NEWNET | CLONE_NEWIPC | CLONE_NEWUTS),
         "unshare");
  };
  keeper_ = Supervise(make_namespaces, [&]() -> int { Init(hostname_, ip_, ends[1]); });
  close(ends[1]);
  if (char byte; TEMP_FAILURE_RETRY(read(ready.get(), &byte, 1)) != 1) {
    WaitFor(keeper_);
    throw std::runtime_error(hostname_ + " did not come up");
  }
}

Node::~Node() {
  try {
    if (FailureReported() || std::uncaught_exceptions() > 0) Run(PrintLog);
    CollectSanitizerReports(keeper_);
  } catch (const std::exception& error) {
    ReportFailure(hostname_ + ": " + error.what());
  }
  Stop(keeper_);
}

void Node::KillAll() const {
  Run([] {
    // Process -1 is everyone in this pid namespace but process 1 and the caller.
    if (!Eventually([] { return kill(-1, SIGKILL) < 0; })) {
      throw std::runtime_error("a process outlived SIGKILL");
    }
  });
}

void Node::Reboot() const {
  KillAll();
  Run([] {
    EmptyVolatileDirectories();
    MakeRuntimeDirectories();
  });
}

std::string OwnIp() { return ReadFile("/.node/ip"); }

void ReportFailure(const std::string& reason) {
  if (!reason.empty()) std::cerr << reason << std::endl;
  site->shared->failed = true;
}

bool FailureReported() { return site->shared->failed; }

void ForgetFailure() { site->shared->failed = false; }

int RunInFreshNode(const std::function<int()>& body, Contents contents) {
  return WaitFor(Fork([&, caller = getpid()] {
    Must(prctl(PR_SET_PDEATHSIG, SIGKILL), "prctl");
    if (getppid() != caller) return kSandboxFailed;
    const std::string image = contents == Contents::kPackage ? TARNWELL_BUILD_DIR "/node.tar" : "";
    if (!image.empty() && !Exists(image)) throw std::runtime_error("./dev has not made " + image);
    ResetEnvironment();

    void* shared = mmap(nullptr, sizeof(Site::Shared), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    Must(shared == MAP_FAILED ? -1 : 0, "mmap");
    site.emplace(Site{image, std::filesystem::current_path(), OpenNamespace("self", "mnt"),
                      MakeBridge(), new (shared) Site::Shared{}});

    int status = kSandboxFailed;
    try {
      status = Node().Run([&] {
        Must(chdir(site->directory.c_str()), site->directory);
        return body();
      });
    } catch (const std::exception& error) {
      ReportFailure(error.what());
    }
    return status == 0 && FailureReported() ? 1 : status;
  }));
}

}  // namespace sandbox
