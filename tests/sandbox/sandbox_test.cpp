// The other tests are only as good as these promises.

#include "support/sandbox.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <syslog.h>

namespace sandbox {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

TEST(Node, HasFilesAndALogOfItsOwn) {
  WriteFile("/etc/only-here", "1");
  syslog(LOG_MAIL | LOG_ERR, "first: node");
  Node other;

  other.Run([] {
    EXPECT_FALSE(Exists("/etc/only-here"));
    syslog(LOG_INFO, "second node");
    EXPECT_TRUE(Logged(LOG_INFO, "second node"));
    EXPECT_FALSE(Logged("first"));
  });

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
    MustShell("redis-server --protected-mode no --daemonize yes --pidfile /run/redis.pid");
  });
  ASSERT_TRUE(Eventually([&] { return answers() == "PONG\n"; }));
  EXPECT_EQ(client.Run(answers), "PONG\n");
  Job sleeper = server.Start(pause);

  server.Reboot();

  EXPECT_EQ(answers(), "");
  EXPECT_THROW(sleeper.Wait(), std::runtime_error);
  server.Run([] {
    EXPECT_TRUE(Exists("/var/kept"));
    EXPECT_FALSE(Exists("/run/redis.pid"));
    EXPECT_EQ(OwnerOf("/var/lock/orvexa_server"), "Orvexa-Server:Orvexa-Server");
  });
}

TEST(Node, WorkThatBreaksOffIsNoSuccess) {
  Node node;
  EXPECT_THROW(node.Run([] { raise(SIGKILL); }), std::runtime_error);
  EXPECT_THROW(node.Run([] { _exit(0); }), std::runtime_error);
  EXPECT_THROW(node.Run([] { ReadFile("/missing"); }), std::runtime_error);
  EXPECT_EQ(node.Run([] { return -7; }), -7);
}

TEST(Faults, FakeProgramRecordsAndStepsAside) {
  {
    FakeProgram fake("/usr/bin/basename", R"("$REAL" "$1"; exit 3)");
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
  EXPECT_EQ(MustRun({"getent", "shadow", "DOM\\dave"}), "DOM\\dave:*:19000:::::1:");
}

}  // namespace
}  // namespace sandbox
