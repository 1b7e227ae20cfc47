// The other tests are only as good as these promises.

#include "support/sandbox.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <syslog.h>

#include <climits>

namespace sandbox {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

TEST(Node, HasFilesAndALogOfItsOwn) {
  WriteFile("/etc/only-here", "1");
  // The text has a colon and a space of its own, which must not be taken for the end of the
  // program's name when the line is read back.
  syslog(LOG_MAIL | LOG_ERR, "first: node");
  Node other;

  other.Run([] {
    EXPECT_FALSE(Exists("/etc/only-here"));
    syslog(LOG_INFO, "second node");
    EXPECT_TRUE(Logged(LOG_INFO, "second node"));
    EXPECT_FALSE(Logged("first"));
  });

  // Exactly one line: what the second node logged must not turn up here.
  EXPECT_THAT(ReadLog(),
              ElementsAre(testing::FieldsAre(LOG_MAIL, LOG_ERR, "sandbox_tests", "first: node")));
  ClearLog();
  EXPECT_THAT(ReadLog(), IsEmpty());
}

TEST(Node, ServesItsPeersUntilThePowerIsCut) {
  Node server, client;
  const auto answers = [&] { return RunProgram({"redis-cli", "-h", server.ip(), "ping"}).out; };
  server.Run([] {
    WriteFile("/var/kept", "");
    // Without a password, redis-server in protected mode turns away clients from other addresses.
    // The pid file lies in /run so that the reboot can be seen to empty that directory.
    MustShell("redis-server --protected-mode no --daemonize yes --pidfile /run/redis.pid");
  });
  ASSERT_TRUE(Eventually([&] { return answers() == "PONG\n"; }));
  EXPECT_EQ(client.Run(answers), "PONG\n");
  // pause returns only after a signal handler has run, so this job lasts until the reboot ends it,
  // and Wait has to report that as a failure.
  Job sleeper = server.Start(pause);

  server.Reboot();

  // redis-cli writes its connection error to stderr, so a server that is gone leaves the output
  // empty.
  EXPECT_EQ(answers(), "");
  EXPECT_THROW(sleeper.Wait(), std::runtime_error);
  server.Run([] {
    EXPECT_TRUE(Exists("/var/kept"));
    EXPECT_FALSE(Exists("/run/redis.pid"));
    // Boot empties /run and then applies the package's tmpfiles rules, so this directory has to be
    // back with its owner.
    EXPECT_EQ(OwnerOf("/var/lock/orvexa_server"), "Orvexa-Server:Orvexa-Server");
  });
}

TEST(Node, WorkThatBreaksOffIsNoSuccess) {
  Node node;
  EXPECT_THROW(node.Run([] { raise(SIGKILL); }), std::runtime_error);
  // Exit status 0 is not enough: the function never returned, so there is no result to hand over.
  EXPECT_THROW(node.Run([] { _exit(0); }), std::runtime_error);
  EXPECT_THROW(node.Run([] { ReadFile("/missing"); }), std::runtime_error);
  // An exit status holds 0 to 255 and would turn -7 into 249, so the result has to travel some
  // other way.
  EXPECT_EQ(node.Run([] { return -7; }), -7);
}

TEST(Node, FailuresElsewhereFailTheTest) {
  const std::pair<const char*, std::function<void(const Node&)>> cases[] = {
      {"a failed check", [](const Node& node) { node.Run([] { ADD_FAILURE() << "on purpose"; }); }},
      {"a crash that nobody waits for",
       [](const Node& node) {
         Job job = node.Start(abort);
         // Returns without Wait, but not before the job is dead, so the crash can be noticed only
         // by the clean-up.
         ASSERT_TRUE(Eventually([&] { return !job.Running(); }));
       }},
#ifdef __SANITIZE_ADDRESS__
      {"a leak under a lowered user id",
       [](const Node& node) {
         node.Run([] {
           ASSERT_EQ(seteuid(UidOf("alice")), 0);
           // A stale pointer in a register or on the stack can hide a block from the leak checker;
           // of ten blocks, some will still be found.
           for (int i = 0; i < 10; ++i) EXPECT_NE(strdup("leak"), nullptr);
         });
       }},
      {"undefined behaviour in a daemon",
       [](const Node& node) {
         node.Run([] {
           // volatile keeps the compiler from working out the sum beforehand. Adding a process id,
           // at least 1, to INT_MAX overflows at run time.
           volatile int largest = INT_MAX;
           const pid_t daemon = fork();
           if (daemon == 0) _exit(largest + getpid());
           WaitFor(daemon);
         });
       }},
#endif
  };
  for (const auto& [name, provoke] : cases) {
    // The temporary node is destroyed at the end of this statement, so failures that show up in
    // its destructor are in before the next line asks.
    provoke(Node());
    const bool noticed = FailureReported();
    // The provoked failure is forgotten before the check below, whose own failure would otherwise
    // be wiped out with it.
    ForgetFailure();
    EXPECT_TRUE(noticed) << name;
  }
}

TEST(Node, DiesWithItsCreator) {
  // With -f and -x the whole command line has to match, so the shell that starts the daemon is not
  // mistaken for it.
  const auto daemon_lives = [] { return RunProgram({"pgrep", "-fx", "sleep 600"}).status == 0; };
  Job creator([] {
    Node node;
    node.Run([] { MustShell("setsid sleep 600 &"); });
    pause();
  });
  // The daemon has to be seen alive first, or the last check would pass without one.
  ASSERT_TRUE(Eventually(daemon_lives));
  creator.Kill();
  EXPECT_TRUE(Eventually([&] { return !daemon_lives(); }));
}

TEST(Faults, FakeProgramRecordsAndStepsAside) {
  {
    FakeProgram fake("/usr/bin/basename", R"("$REAL" "$1"; exit 3)");
    // Declared after the fake and so destroyed before it: the process is root again when the fake
    // goes away.
    AsPackageUser scope;
    const Outcome outcome = RunProgram({"basename", "/a/b c", "", "x\ny"});
    EXPECT_EQ(outcome.status, 3);
    EXPECT_EQ(outcome.out, "b c\n");
    EXPECT_THAT(fake.Calls(), ElementsAre(ElementsAre("/a/b c", "", "x\ny")));
  }
  EXPECT_EQ(MustRun({"basename", "/a/b"}), "b");
}

TEST(Faults, FullDiskKeepsWhatWasThere) {
  const std::string etc = "/var/packages/Orvexa-Server/etc";
  WriteFile(etc + "/old", "kept");
  {
    FullDisk full(etc);
    EXPECT_THROW(WriteFile(etc + "/new", "x"), std::system_error);
    EXPECT_EQ(ReadFile(etc + "/old"), "kept");
    EXPECT_EQ(OwnerOf(etc), "Orvexa-Server:Orvexa-Server");
  }
  EXPECT_NO_THROW(WriteFile(etc + "/new", "x"));
}

TEST(Accounts, AnyNameCanBeAdded) {
  AddUser({.name = "DOM\\dave", .expiry_day = 1});
  AddGroup("sales@example.org", {"alice", "DOM\\dave"});
  EXPECT_EQ(MustRun({"id", "-Gn", "DOM\\dave"}), "users sales@example.org");
  // Unset days leave their fields empty: 19000 is the last change, and the 1 near the end is the
  // expiry day.
  EXPECT_EQ(MustRun({"getent", "shadow", "DOM\\dave"}), "DOM\\dave:*:19000:::::1:");
}

}  // namespace
}  // namespace sandbox
