#include <zarvtarnwell/platform/os/subprocess.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace zarvtarnwell {
namespace {

constexpr char kSetpriv[] = "/usr/bin/setpriv";

// Everything posix_spawn needs, built beforehand so that Spawn() allocates nothing and is safe in
// the forked child of a threaded process. Refers to the texts it was given.
class SpawnPlan {
 public:
  SpawnPlan(const Argv& argv, const std::vector<std::string>& environment, short flags) {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);

    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes_, &signals);
    sigfillset(&signals);
    posix_spawnattr_setsigdefault(&attributes_, &signals);
    posix_spawnattr_setflags(&attributes_, flags | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    if (argv.empty()) {
      error_ = EINVAL;
    } else if (getuid() != geteuid() || getgid() != getegid()) {
      MakeEffectiveIdsReal(argv[0]);
    }
    for (const std::string& argument : argv) Append(argv_, argument);
    argv_.push_back(nullptr);

    for (const std::string& entry : environment) Append(envp_, entry);
    for (char** inherited = environ; inherited && *inherited; ++inherited) {
      const std::string_view entry = *inherited;
      const std::string_view name = entry.substr(0, entry.find('=') + 1);
      const auto overrides = [&](const std::string& own) { return own.starts_with(name); };
      if (std::ranges::none_of(environment, overrides)) envp_.push_back(*inherited);
    }
    envp_.push_back(nullptr);
  }
  SpawnPlan(const SpawnPlan&) = delete;
  SpawnPlan& operator=(const SpawnPlan&) = delete;
  ~SpawnPlan() {
    posix_spawnattr_destroy(&attributes_);
    posix_spawn_file_actions_destroy(&actions_);
  }

  // Makes `source` the child's descriptor `target`; /dev/null if `source` is negative.
  void Redirect(int target, int source = -1) {
    Check(source >= 0
              ? posix_spawn_file_actions_adddup2(&actions_, source, target)
              : posix_spawn_file_actions_addopen(&actions_, target, "/dev/null", O_RDWR, 0));
  }

  // Comes after the redirections.
  void CloseTheRest() {
    Check(posix_spawn_file_actions_addclosefrom_np(&actions_, STDERR_FILENO + 1));
  }

  // Returns 0 or an error number.
  int Spawn(pid_t& pid) const {
    if (error_ != 0) return error_;
    return posix_spawn(&pid, argv_[0], &actions_, &attributes_, argv_.data(), envp_.data());
  }

 private:
  // A shell goes back to its real ids, and ssh and Postfix go by them: a script started in a root
  // section would lose root, and one started for a user would gain it. posix_spawn cannot set ids.
  void MakeEffectiveIdsReal(const std::string& program) {
    if (faccessat(AT_FDCWD, program.c_str(), X_OK, AT_EACCESS) != 0) error_ = errno;
    launcher_ = {kSetpriv, "--reuid=" + std::to_string(geteuid()),
                 "--regid=" + std::to_string(getegid()), "--keep-groups", "--"};
    for (const std::string& argument : launcher_) Append(argv_, argument);
  }
  void Append(std::vector<char*>& list, const std::string& text) {
    if (text.find('\0') != std::string::npos) error_ = EINVAL;
    list.push_back(const_cast<char*>(text.c_str()));
  }
  void Check(int error) {
    if (error != 0) error_ = error;
  }

  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
  Argv launcher_;
  std::vector<char*> argv_;
  std::vector<char*> envp_;
  int error_ = 0;
};

// Close-on-exec from the start: another thread may be starting a program at this very moment.
bool MakePipe(UniqueFd& read_end, UniqueFd& write_end) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  read_end.Reset(ends[0]);
  write_end.Reset(ends[1]);
  return true;
}

int WaitFor(pid_t pid) {
  int status = 0;
  if (TEMP_FAILURE_RETRY(waitpid(pid, &status, 0)) < 0) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

std::unique_ptr<Subprocess> Subprocess::Start(const Argv& argv, const Options& options) {
  std::unique_ptr<Subprocess> child(new Subprocess);
  UniqueFd child_input;
  UniqueFd child_output;
  if (options.pipe_input && !MakePipe(child_input, child->input_)) return nullptr;
  if (options.pipe_output && !MakePipe(child->output_, child_output)) return nullptr;

  SpawnPlan plan(argv, options.environment, 0);
  plan.Redirect(STDIN_FILENO, child_input.get());
  plan.Redirect(STDOUT_FILENO, child_output.get());
  if (options.discard_errors) plan.Redirect(STDERR_FILENO);
  plan.CloseTheRest();
  pid_t pid = -1;
  if (const int error = plan.Spawn(pid); error != 0) {
    errno = error;
    return nullptr;
  }
  child->pid_ = pid;
  return child;
}

bool Subprocess::Write(std::string_view data) {
  const SigpipeGuard no_signal;
  return WriteAll(input_.get(), data);
}

bool Subprocess::Read(std::string& output) {
  input_.Reset();
  const std::optional<std::string> text = ReadAll(output_.get());
  if (text) output += *text;
  return text.has_value();
}

bool Subprocess::AwaitEnd() {
  if (pid_ <= 0) return status_ >= 0;
  siginfo_t info = {};
  return TEMP_FAILURE_RETRY(waitid(P_PID, pid_, &info, WEXITED | WNOWAIT)) == 0;
}

int Subprocess::Wait() {
  input_.Reset();
  output_.Reset();
  if (pid_ > 0) status_ = WaitFor(std::exchange(pid_, -1));
  return status_;
}

int RunCommand(const Argv& argv) {
  const auto child = Subprocess::Start(argv, {});
  return child ? child->Wait() : -1;
}

int RunCommand(const Argv& argv, std::string& output) {
  const auto child = Subprocess::Start(argv, {.pipe_output = true});
  return child && child->Read(output) ? child->Wait() : -1;
}

bool StartDetached(const Argv& argv) {
  SpawnPlan plan(argv, {}, POSIX_SPAWN_SETSID);
  for (const int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) plan.Redirect(stream);
  plan.CloseTheRest();

  // A go-between starts the program and exits at once, which hands the program over to init.
  const pid_t go_between = fork();
  if (go_between < 0) return false;
  if (go_between == 0) {
    pid_t program = -1;
    _exit(plan.Spawn(program));
  }
  const int error = WaitFor(go_between);
  if (error > 0) errno = error;
  return error == 0;
}

}  // namespace zarvtarnwell
