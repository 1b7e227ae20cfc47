#include <zarvtarnwell/core/utils/rsync.h>

#include <gmock/gmock.h>

#include "support/sandbox.h"

namespace {

using namespace sandbox;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

// Makes stock ssh take "-d FILE", the file that holds the password.
constexpr char kSshWithPasswordFile[] = R"(
export PASSWORD_FILE=$2 SSH_ASKPASS=/srv/askpass SSH_ASKPASS_REQUIRE=force
shift 2
exec "$REAL" -F /dev/null -o StrictHostKeyChecking=no -o NumberOfPasswordPrompts=1 "$@"
)";

bool CredentialFileIsLeft() { return Shell("ls /tmp/orvexa_server_tmp*").status == 0; }

TEST(Rsync, CopiesAndListsOverRealSsh) {
  const Node server;
  server.Run([] {
    WriteFile("/srv/home/alice/a b/sub/deep", "remote");
    MustShell(R"sh(
      usermod -p "$(openssl passwd -6 s3cret)" alice
      ssh-keygen -q -t ed25519 -N '' -f /srv/host_key
      /usr/sbin/sshd -f /dev/null -h /srv/host_key)sh");
    ASSERT_TRUE(Eventually([] { return Exists("/run/sshd.pid"); }));
  });
  const std::string& host = server.ip();
  WriteFile("/srv/askpass", "#!/bin/sh\ncat \"$PASSWORD_FILE\"\n");
  MustShell("chmod +x /srv/askpass");
  const FakeProgram ssh("/usr/bin/ssh", kSshWithPasswordFile);
  WriteFile("/srv/local/-n:x", "local");
  ASSERT_EQ(chdir("/srv/local"), 0);

  {
    const AsPackageUser lowered;
    EXPECT_EQ(RsyncGetFile(host, "alice", "s3cret", "a b/sub/deep", "--copy", {"--chmod=600"}), 0);
    EXPECT_EQ(RsyncPushFile(host, "alice", "s3cret", "-n:x", ":pushed"), 0);
    EXPECT_EQ(RsyncStat(host, "alice", "s3cret", "a b"), 0);
    EXPECT_GT(RsyncStat(host, "alice", "s3cret", "absent"), 0);
    EXPECT_GT(RsyncStat(host, "alice", "wrong", "a b"), 0);
    EXPECT_EQ(RsyncListFolder(host, "alice", "s3cret", "a b", 0, "all"), 0);
    EXPECT_EQ(RsyncListFolder(host, "alice", "s3cret", "a b", 1, "top"), 0);
    EXPECT_EQ(RsyncListFolder(host, "alice", "s3cret", "a b", 0, "/dev/full"), 255);
  }
  EXPECT_EQ(ReadFile("--copy"), "remote");
  EXPECT_EQ(ModeOf("--copy"), 0600);
  EXPECT_EQ(server.Run([] { return ReadFile("/srv/home/alice/:pushed"); }), "local");
  EXPECT_THAT(ReadFile("all"), HasSubstr("sub/deep"));
  EXPECT_THAT(ReadFile("top"), AllOf(HasSubstr("sub"), Not(HasSubstr("deep"))));
  EXPECT_FALSE(CredentialFileIsLeft());
}

// The listing is written as root, often into a directory that a user can write too.
TEST(Rsync, ListingReplacesWhatIsPlantedAndKeepsWhatIsTheCallers) {
  const FakeProgram rsync("/bin/rsync", "echo 'drwx------ 4,096 2026/01/01 00:00:00 .'");
  WriteFile("/srv/victim", "root's own\n");
  MustShell("chmod 600 /srv/victim && install -d -o alice /srv/drop");
  MustRun({"runuser", "-u", "alice", "--", "ln", "-s", "/srv/victim", "/srv/drop/planted"});
  WriteFile("/srv/drop/callers", "old\n");
  MustShell("chown Orvexa-Server /srv/drop/callers && chmod 640 /srv/drop/callers");

  for (const char* output : {"/srv/drop/planted", "/srv/drop/callers"}) {
    {
      const AsPackageUser lowered;
      EXPECT_EQ(RsyncListFolder("host", "user", "pw", "dir", 0, output), 0) << output;
    }
    EXPECT_THAT(ReadFile(output), HasSubstr("2026/01/01")) << output;
  }
  // A directory on the way that is somebody's link into a directory that he cannot write.
  MakeDirectory("/srv/root-only");
  MustRun({"runuser", "-u", "alice", "--", "ln", "-s", "/srv/root-only", "/srv/drop/led"});
  {
    const AsPackageUser lowered;
    EXPECT_EQ(RsyncListFolder("host", "user", "pw", "dir", 0, "/srv/drop/led/listing"), 255);
  }
  EXPECT_THAT(ListDirectory("/srv/root-only"), testing::IsEmpty());

  EXPECT_EQ(ReadFile("/srv/victim"), "root's own\n");
  EXPECT_EQ(MustRun({"stat", "-c", "%F %U %a", "/srv/drop/planted"}), "regular file root 644");
  EXPECT_EQ(MustRun({"stat", "-c", "%U %a", "/srv/drop/callers"}), "Orvexa-Server 640");
  EXPECT_EQ(ListDirectory("/srv/drop"), (std::vector<std::string>{"callers", "led", "planted"}));
}

TEST(Rsync, ServiceCheckFindsADaemon) {
  EXPECT_GT(RsyncServiceCheck("localhost"), 0);
  MustShell("rsync --daemon --config=/dev/null </dev/null");
  EXPECT_TRUE(Eventually([] { return RsyncServiceCheck("localhost") == 0; }));
}

TEST(Rsync, NameThatCouldBeMisreadIsRefused) {
  const FakeProgram rsync("/bin/rsync");
  for (const char* name : {"-oProxyCommand=id", "", "/etc/x", "a:b", "a[b"}) {
    EXPECT_EQ(RsyncStat(name, "user", "pw", "path"), -1) << name;
    EXPECT_EQ(RsyncStat("host", name, "pw", "path"), -1) << name;
    EXPECT_EQ(RsyncServiceCheck(name), -1) << name;
  }
  EXPECT_EQ(RsyncStat("[-oX]", "user", "pw", "path"), -1);
  EXPECT_EQ(RsyncListFolder("host", "user", "pw", std::string(501, 'p'), 0, "/tmp/out"), 255);
  EXPECT_THAT(rsync.Calls(), ElementsAre());
  EXPECT_FALSE(CredentialFileIsLeft());
}

}  // namespace
