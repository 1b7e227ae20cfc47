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

bool HasChildren() { return waitpid(-1, nullptr, WNOHANG) >= 0; }

TEST(Subprocess, ReportsHowTheProgramEnded) {
  EXPECT_EQ(WLIBCExec("/bin/sh", "-c", "exit 7"), 7);
  EXPECT_EQ(WLIBCExec("/bin/sh", "-c", "kill -9 $$"), 128 + SIGKILL);
  EXPECT_EQ(WLIBCExec("/no/such/program"), -1);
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
  EXPECT_FALSE(pipe->Write(std::string(1 << 20, 'x')));
  EXPECT_EQ(errno, EPIPE);
  EXPECT_EQ(WLIBCPclose(pipe), 0);
}

TEST(Subprocess, ProgramsOfManyThreadsSeeOnlyTheirOwnDescriptors) {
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
  ASSERT_EQ(setresuid(0, 1026, 0), 0);
  EXPECT_EQ(script_uid(), "1026\n1026\n");
  EXPECT_EQ(WLIBCExec("/no/such/program"), -1);
  ASSERT_EQ(setresuid(1026, 0, 0), 0);
  EXPECT_EQ(script_uid(), "0\n0\n");
  ASSERT_EQ(setresuid(0, 0, 0), 0);
}

TEST(Subprocess, DetachedProgramRunsOnAndIsNoChild) {
  ASSERT_EQ(WLIBCExecl("/bin/sh", kExecDetach, "-c", "echo $$ >/tmp/pid; exec sleep 100"), 0);
  ASSERT_TRUE(Eventually([] { return WLIBCProcAliveByPidFile("/tmp/pid") == 1; }));
  EXPECT_FALSE(HasChildren());
  EXPECT_EQ(WLIBCProcSignalByPidFile("/tmp/pid", SIGTERM), 0);
  EXPECT_TRUE(Eventually([] { return WLIBCProcAliveByPidFile("/tmp/pid") == 0; }));
  EXPECT_EQ(WLIBCExecl("/no/such/program", kExecDetach), -1);
}

TEST(PidFile, NeverNamesAGroupOfProcesses) {
  for (const char* content : {"", "0\n", "-1\n", "12x\n", "4294967295\n"}) {
    WriteFile("/tmp/pid", content);
    EXPECT_EQ(WLIBCProcSignalByPidFile("/tmp/pid", 0), -1) << content;
  }
}

}  // namespace
