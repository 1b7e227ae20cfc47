// The main() of every test binary. It runs each selected test in a fresh node, never on the host.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <iostream>
#include <sstream>

#include "support/node.h"

namespace {

// Carries failures from the processes that a test forks to the test itself.
class FailureRelay : public testing::EmptyTestEventListener {
  void OnTestPartResult(const testing::TestPartResult& result) override {
    if (result.failed()) sandbox::ReportFailure("");
  }

  void OnTestEnd(const testing::TestInfo& test) override {
    if (sandbox::FailureReported() && !test.result()->Failed()) {
      ADD_FAILURE() << "Another process of this test failed; see above.";
    }
  }
};

// Writes down which tests the flags select, and ends the process before any of them runs.
class SelectionWriter : public testing::EmptyTestEventListener {
 public:
  explicit SelectionWriter(int fd) : fd_(fd) {}

 private:
  void OnTestProgramStart(const testing::UnitTest& all) override {
    for (int i = 0; i < all.total_test_suite_count(); ++i) {
      const testing::TestSuite& suite = *all.GetTestSuite(i);
      for (int j = 0; j < suite.total_test_count(); ++j) {
        const testing::TestInfo& test = *suite.GetTestInfo(j);
        if (test.should_run()) dprintf(fd_, "%s.%s\n", suite.name(), test.name());
      }
    }
    _exit(0);
  }

  int fd_;
};

void Listen(testing::TestEventListener* listener) {
  testing::UnitTest::GetInstance()->listeners().Append(listener);
}

// One name a line. Empty after --help or --gtest_list_tests, which GoogleTest answers itself.
std::string SelectedTests() {
  const sandbox::MemoryFile selection;
  const pid_t child = sandbox::Must(fork(), "fork");
  if (child == 0) {
    Listen(new SelectionWriter(selection.get()));
    const int status = RUN_ALL_TESTS();
    std::fflush(nullptr);
    _exit(status);
  }
  if (sandbox::WaitFor(child) != 0) throw std::runtime_error("cannot list the tests");
  return selection.Content();
}

bool Passes(const std::string& name) {
  return 0 == sandbox::RunInFreshNode([&] {
           // A signal to the test's process group must not reach whoever started the tests.
           sandbox::Must(setsid(), "setsid");
           sandbox::Must(chdir("/"), "/");
           GTEST_FLAG_SET(filter, name);
           GTEST_FLAG_SET(repeat, 1);
           Listen(new FailureRelay);
           return RUN_ALL_TESTS();
         });
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  std::fflush(nullptr);
  std::string failed;
  std::istringstream names(SelectedTests());
  for (std::string name; std::getline(names, name);) {
    for (int round = 0; round != GTEST_FLAG_GET(repeat); ++round) {
      if (!Passes(name)) failed += "FAILED: " + name + "\n";
    }
  }
  std::cout << failed;
  return failed.empty() ? 0 : 1;
}
