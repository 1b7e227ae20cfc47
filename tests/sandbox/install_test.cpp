// The package as its users find it after installation.

#include <gtest/gtest.h>

#include "support/sandbox.h"

namespace sandbox {
namespace {

// The two build tests compile this program and then look for its line in the log, so a program
// that links but cannot run or log fails them as well.
constexpr char kProgram[] = R"(
#include <zarvtarnwell/platform/os/log.h>
int main() { ZARVSyslogSend(kSyslogCategoryMail, 6, "hello from outside"); }
)";

TEST(Install, ProgramBuildsWithPkgConfigAndEveryHeader) {
  // Prints one #include line per installed header, with its absolute path. What those headers
  // include in turn still has to be found through the flags of pkg-config.
  const std::string includes =
      MustShell("find /usr/local/include/zarvtarnwell -name '*.h' -printf '#include \"%p\"\\n'");
  WriteFile("/tmp/x.cpp", includes + kProgram);
  MustShell("cd /tmp && g++ x.cpp $(pkg-config --cflags --libs tarnwell) && ./a.out");
  EXPECT_TRUE(Logged("hello from outside"));
}

TEST(Install, ProgramBuildsWithTheCMakePackage) {
  WriteFile("/tmp/x/x.cpp", kProgram);
  WriteFile("/tmp/x/CMakeLists.txt", R"(
      cmake_minimum_required(VERSION 3.25)
      project(x CXX)
      find_package(tarnwell 1 REQUIRED)
      add_executable(x x.cpp)
      target_link_libraries(x tarnwell::tarnwell))");
  MustShell("cd /tmp/x && cmake -G Ninja . && ninja && ./x");
  EXPECT_TRUE(Logged("hello from outside"));
}

// Builds the first C++ example of a document as /tmp/example.
void BuildExampleOf(const std::string& document) {
  const std::string text = ReadFile(SourcePath(document));
  const std::string fence = "```cpp\n";
  const size_t begin = text.find(fence) + fence.size();
  // The search for the closing fence starts behind the opening one, which it would match
  // otherwise. With the opening fence at 100, the code begins at 107.
  WriteFile("/tmp/example.cpp", text.substr(begin, text.find("```", begin) - begin));
  MustShell("cd /tmp && g++ example.cpp -o example $(pkg-config --cflags --libs tarnwell)");
}

TEST(Install, DocumentedExamplesFormAClusterAndChangeASetting) {
  BuildExampleOf("docs/running.md");
  MustRun({"/tmp/example", OwnIp()}, "a password\n");
  // Overwrites /tmp/example, so the first example has to have run by now.
  BuildExampleOf("README.md");
  EXPECT_EQ(MustRun({"/tmp/example"}), "mail.example.org:25");
}

TEST(Install, SecondSetUpChangesNothing) {
  const auto snapshot = [] {
    // %T@ is the modification time, so a file that is rewritten with the same bytes still counts
    // as a change. find promises no order, hence the sort.
    return MustShell(
        "cat /etc/passwd /etc/group; cd /var/packages/Orvexa-Server;"
        "find etc/ target/ /var/spool/@Orvexa-Server -printf '%p %u:%g %m %T@ %l\\n' | sort");
  };
  const std::string before = snapshot();
  MustRun({"/var/packages/Orvexa-Server/target/scripts/setup.sh"});
  EXPECT_EQ(snapshot(), before);
}

}  // namespace
}  // namespace sandbox
