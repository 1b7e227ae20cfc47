/*
 * Runs real programs through the process helpers and checks how they are started, fed, waited for
 * and signalled. An exit comes back as its code, a death by signal as 128 plus the signal number,
 * and a program that cannot be started as -1. In the pid file tests a shell writes its own pid and
 * then execs the sleep, which keeps that pid, so the file names the final program.
 */
#include <zarvtarnwell/platform/os/exec.h>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <thread>

#include "support/sandbox.h"

namespace {

using namespace sandbox;
using namespace zarvtarnwell;

// waitpid gives 0 for a child still running, a pid for one that ended unreaped and -1 once there
// is none, so running and zombie children both count.
bool HasChildren() { return waitpid(-1, nullptr, WNOHANG) >= 0; }

TEST(Subprocess, ReportsHowTheProgramEnded) {
  EXPECT_EQ(WLIBCExec("/bin/sh", "-c", "exit 7"), 7);
  EXPECT_EQ(WLIBCExec("/bin/sh", "-c", "kill -9 $$"), 128 + SIGKILL);
  EXPECT_EQ(WLIBCExec("/no/such/program"), -1);
  // An argument is passed on as a C string, which would end at the zero byte, so the call fails
  // rather than pass "cut".
  EXPECT_EQ(WLIBCExec("/bin/true", std::string("cut\0off", 7)), -1);
  EXPECT_FALSE(HasChildren());
}

TEST(Subprocess, ArgumentsReachTheProgramAsTheyAre) {
  std::string output;
  EXPECT_EQ(RunCommand({"/usr/bin/printf", "[%s]", "a b", "", "$(id);'*"}, output), 0);
  EXPECT_EQ(output, "[a b][][$(id);'*]");
}

TEST(Subprocess, ClosedPipeIsAnErrorAndNotASignal) {
  WLIBCPipe pipe = WLIBCPopen("/bin/true", "w");
  // One MiB is more than a pipe holds by default, so the write cannot finish in the buffer even if
  // the program has not exited yet.
  EXPECT_FALSE(pipe->Write(std::string(1 << 20, 'x')));
  EXPECT_EQ(errno, EPIPE);
  EXPECT_EQ(WLIBCPclose(pipe), 0);
}

TEST(Subprocess, ProgramsOfManyThreadsSeeOnlyTheirOwnDescriptors) {
  // Opened without O_CLOEXEC, so a plain fork and exec would pass it on. threads is declared later
  // and so joins first, while this descriptor is still open.
  const UniqueFd inheritable(open("/etc/passwd", O_RDONLY));
  std::vector<std::jthread> threads;
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([] {
      std::string output;
      EXPECT_EQ(RunCommand({"/bin/ls", "/proc/self/fd"}, output), 0);
      EXPECT_EQ(output, "0\n1\n2\n3\n");  // 3 is the listing itself
    });
  }
}

TEST(Subprocess, ScriptRunsAsTheEffectiveUser) {
  const auto script_uid = [] {
    std::string output;
    RunCommand({"/bin/bash", "-c", "id -u; id -ru"}, output);
    return output;
  };
  // The saved id stays 0, which lets the test take root back afterwards. Bash resets an effective
  // id that differs from the real one, so both must be 1026 before it starts.
  ASSERT_EQ(setresuid(0, 1026, 0), 0);
  EXPECT_EQ(script_uid(), "1026\n1026\n");
  EXPECT_EQ(WLIBCExec("/no/such/program"), -1);
  ASSERT_EQ(setresuid(1026, 0, 0), 0);
  EXPECT_EQ(script_uid(), "0\n0\n");
  ASSERT_EQ(setresuid(0, 0, 0), 0);
}

// Root's program that goes by the name "tagged".
const WLIBCPidFileProcess kTaggedSleep = {0, [](const std::vector<std::string>& command) {
                                            return !command.empty() && command.front() == "tagged";
                                          }};

TEST(Subprocess, DetachedProgramRunsOnAndIsNoChild) {
  ASSERT_EQ(
      WLIBCExecl("/bin/bash", kExecDetach, "-c", "echo $$ >/tmp/pid; exec -a tagged sleep 100"), 0);
  ASSERT_TRUE(Eventually([] { return WLIBCPidFileProcessGet("/tmp/pid", kTaggedSleep) > 0; }));
  EXPECT_FALSE(HasChildren());
  EXPECT_EQ(WLIBCProcSignalByPidFile("/tmp/pid", SIGTERM, kTaggedSleep), 0);
  EXPECT_TRUE(Eventually([] { return WLIBCProcAliveByPidFile("/tmp/pid") == 0; }));
  EXPECT_EQ(WLIBCExecl("/no/such/program", kExecDetach), -1);
}

TEST(PidFile, NeverNamesAGroupOfProcesses) {
  // kill takes 0 as the caller's own group and -1 as every process it may signal; 4294967295
  // becomes -1 in a 32-bit pid_t.
  for (const char* content : {"", "0\n", "-1\n", "12x\n", "4294967295\n"}) {
    WriteFile("/tmp/pid", content);
    EXPECT_EQ(WLIBCProcSignalByPidFile("/tmp/pid", 0, kTaggedSleep), -1) << content;
  }
}

// Whoever wrote the file, only the process that it is meant to name is signalled.
TEST(PidFile, SignalReachesOnlyTheProcessThatTheFileIsMeantToName) {
  struct Case {
    const char* who;
    std::string command;
    bool signalled;
  };
  const Case cases[] = {
      {"the one meant", "exec -a tagged sleep 100", true},
      {"another program of the owner", "exec sleep 100", false},
      {"the program as another account",
       "exec setpriv --reuid=1026 --regid=100 --clear-groups bash -c 'exec -a tagged sleep 100'",
       false},
      {"the program with another effective user",
       "exec setpriv --euid=1026 bash -pc 'exec -a tagged sleep 100'", false},
  };
  for (const Case& one : cases) {
    // A pid left from the previous case could otherwise be read before the new shell writes its
    // own.
    Remove("/tmp/pid");
    const std::unique_ptr<Subprocess> process =
        Subprocess::Start({"/bin/bash", "-c", "echo $$ >/tmp/pid; " + one.command}, {});
    ASSERT_TRUE(process) << one.who;
    // Once it runs the sleep, which takes the command line over from the shell and setpriv.
    pid_t pid = -1;
    ASSERT_TRUE(Eventually([&] {
      pid = WLIBCReadPidFile("/tmp/pid");
      return pid > 0 && Shell("grep -qx sleep /proc/" + std::to_string(pid) + "/comm").status == 0;
    })) << one.who;
    EXPECT_EQ(WLIBCPidFileProcessGet("/tmp/pid", kTaggedSleep) > 0, one.signalled) << one.who;
    EXPECT_EQ(WLIBCProcSignalByPidFile("/tmp/pid", SIGTERM, kTaggedSleep) == 0, one.signalled)
        << one.who;
    if (!one.signalled) {
      EXPECT_EQ(errno, ESRCH) << one.who;
      // The sleep was left alone, so it is ended here, or Wait would last its 100 seconds. The
      // status is then 137, against 143 after a SIGTERM.
      kill(pid, SIGKILL);
    }
    EXPECT_EQ(process->Wait(), one.signalled ? 128 + SIGTERM : 128 + SIGKILL) << one.who;
  }
}

}  // namespace
