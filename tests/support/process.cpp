#include "support/process.h"

#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>

#include <filesystem>
#include <stdexcept>

#include "support/system.h"

namespace sandbox {

MemoryFile::MemoryFile() : Descriptor(memfd_create("sandbox", MFD_CLOEXEC), "memfd_create") {}

std::string MemoryFile::Content() const {
  std::string content(Must(lseek(get(), 0, SEEK_END), "lseek"), '\0');
  Must(pread(get(), content.data(), content.size(), 0), "pread");
  return content;
}

int WaitFor(pid_t child) {
  int status = 0;
  Must(TEMP_FAILURE_RETRY(waitpid(child, &status, 0)), "waitpid");
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

Outcome RunProgram(const std::vector<std::string>& argv, const std::string& input) {
  const MemoryFile in, out, err;
  Must(pwrite(in.get(), input.data(), input.size(), 0), "pwrite");

  std::vector<char*> words;
  for (const std::string& word : argv) words.push_back(const_cast<char*>(word.c_str()));
  words.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.get(), STDERR_FILENO);
  pid_t child;
  const int error = posix_spawnp(&child, words[0], &actions, nullptr, words.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::system_error(error, std::generic_category(), argv[0]);

  return {WaitFor(child), out.Content(), err.Content()};
}

Outcome Shell(const std::string& line, const std::string& input) {
  return RunProgram({"/bin/sh", "-c", line}, input);
}

std::string MustRun(const std::vector<std::string>& argv, const std::string& input) {
  Outcome outcome = RunProgram(argv, input);
  if (outcome.status != 0) {
    std::string command;
    for (const std::string& word : argv) command += word + " ";
    throw std::runtime_error(command + "ended with status " + std::to_string(outcome.status) +
                             "\n" + outcome.out + outcome.err);
  }
  if (outcome.out.ends_with('\n')) outcome.out.pop_back();
  return outcome.out;
}

std::string MustShell(const std::string& line, const std::string& input) {
  return MustRun({"/bin/sh", "-c", line}, input);
}

int ProcessesWithOpen(const std::string& path) {
  namespace fs = std::filesystem;
  const fs::path wanted = fs::canonical(path);
  int processes = 0;
  for (const fs::directory_entry& process : fs::directory_iterator("/proc")) {
    if (process.path().filename().string().find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    // A process may end, or close its files, while it is looked at.
    std::error_code error;
    for (fs::directory_iterator fd(process.path() / "fd", error), end; !error && fd != end;
         fd.increment(error)) {
      if (fs::read_symlink(fd->path(), error) == wanted) {
        ++processes;
        break;
      }
    }
  }
  return processes;
}

}  // namespace sandbox
