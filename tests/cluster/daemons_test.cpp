// The daemons' scripts, and the resync of settings and mail.

#include <zarvtarnwell/core/utils/process.h>
#include <zarvtarnwell/platform/os/file_lock.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <sstream>

#include "cluster/store_support.h"

namespace {

// While this names a file, the minute that the fail-over resync waits lasts as long as that file.
const char* long_sleep_lasts_while = nullptr;

}  // namespace

// Takes the place of the C library's, for the library under test too.
extern "C" unsigned sleep(unsigned seconds) {
  if (long_sleep_lasts_while != nullptr && seconds >= 60) {
    sandbox::WriteFile(long_sleep_lasts_while, std::to_string(seconds));
    while (sandbox::Exists(long_sleep_lasts_while)) usleep(5000);
    return 0;
  }
  timespec left = {seconds, 0};
  return nanosleep(&left, &left) == 0 ? 0 : left.tv_sec;
}

namespace {

using namespace sandbox;
using namespace testing;
using namespace zarvtarnwell;
using namespace ZARV::ORVEXA_SERVER;

const std::string kDaemons = kDaemonScriptDir;
const std::string kFileBuffer = std::string(kTargetDir) + "/scripts/cluster/file_buffer.sh";

int Status(const std::string& script, const std::string& verb) {
  return RunProgram({script, verb}).status;
}

TEST(DaemonScript, TellsTheTruthAboutItsDaemon) {
  EXPECT_EQ(Status(kFileBuffer, "reload"), 0);
  EXPECT_EQ(Status(kFileBuffer, "status"), 3);

  std::vector<Job<int>> starts;
  for (int i = 0; i < 3; ++i) starts.emplace_back([] { return Status(kFileBuffer, "start"); });
  for (Job<int>& start : starts) EXPECT_EQ(start.Wait(), 0);
  EXPECT_EQ(MustShell("ps -C memcached -o user:20="), kPackageUser);
  EXPECT_EQ(Shell("runuser -u nobody " + kFileBuffer + " status").status, 0);
  EXPECT_EQ(Shell("runuser -u nobody " + kFileBuffer + " stop").status, 1);

  // After a crash, the process id may be somebody else's, and so may the port.
  const std::string pid_file = "/run/orvexa_daemons/file_buffer.pid";
  const std::string record = ReadFile(pid_file);
  WriteFile(pid_file, std::to_string(getpid()) + record.substr(record.find(' ')));
  EXPECT_EQ(Status(kFileBuffer, "status"), 3);
  EXPECT_EQ(Status(kFileBuffer, "stop"), 0);
  EXPECT_THAT(RunProgram({kFileBuffer, "start"}), FieldsAre(1, "", HasSubstr("8502 is in use")));
  WriteFile(pid_file, record);
  EXPECT_EQ(Status(kFileBuffer, "stop"), 0);

  const FakeProgram broken("/usr/bin/memcached", "exit 1");
  EXPECT_THAT(RunProgram({kFileBuffer, "start"}), FieldsAre(1, "", HasSubstr("did not start")));
  for (const char* verb : {"start", "restart", "reload", "status"}) {
    EXPECT_THAT(RunProgram({kDaemons + "bdamserver.sh", verb}),
                FieldsAre(1, "", HasSubstr("not installed")));
  }
}

TEST(DaemonScript, TakesItsPortFromTheClusterTable) {
  const std::string table = std::string(kTargetDir) + "/scripts/cluster_ports";
  std::istringstream rows(ReadFile(table));
  std::string others;
  for (std::string row; std::getline(rows, row);) {
    if (row.find("cluster/file_buffer.sh") == std::string::npos) others += row + '\n';
  }
  const auto answers = [](int port) {
    return RunProgram({"bash", "-c", ": <>/dev/tcp/127.0.0.1/" + std::to_string(port)}).status == 0;
  };

  WriteFile(table, others + "8602 cluster/file_buffer.sh package package\n");
  ASSERT_EQ(Status(kFileBuffer, "start"), 0);
  EXPECT_TRUE(answers(8602));
  EXPECT_FALSE(answers(kFileBufferPort));
  EXPECT_EQ(Status(kFileBuffer, "stop"), 0);

  WriteFile(table, others);
  for (const char* verb : {"start", "status"}) {
    EXPECT_THAT(RunProgram({kFileBuffer, verb}),
                FieldsAre(1, "", HasSubstr("has no port for this script")))
        << verb;
  }
  EXPECT_EQ(RunProgram({"pgrep", "-x", "memcached"}).status, 1);
}

TEST(DaemonScript, EveryMailDaemonIsStoppedWhateverFails) {
  ASSERT_EQ(Status(kDaemons + "postfix.sh", "start"), 0);
  EXPECT_THAT(MustRun({"bash", "-c", "head -1 </dev/tcp/127.0.0.1/25"}), StartsWith("220 "));
  const FakeProgram failing(kDaemons + "0-first.sh", "exit 1");
  const FakeProgram syslog(kDaemons + "syslog.sh");

  EXPECT_FALSE(ZARVMailNodeCluster().stopDaemons());
  EXPECT_TRUE(Logged("0-first.sh stop"));
  EXPECT_FALSE(Logged("util.sh"));
  EXPECT_THAT(syslog.Calls(), IsEmpty());
  EXPECT_NE(Shell("postfix status").status, 0);
}

// dovecot.sh reads the backend's settings as root, and the package user can put anything in their
// place. A pipe, or an endless file, must hold up neither the start nor, through the script's lock,
// any later verb.
TEST(DaemonScript, DovecotStartsWhateverStandsForTheBackendSettings) {
  MakeOneNodeCluster();
  const std::string dovecot = kDaemons + "dovecot.sh";
  const std::string resync = "/run/orvexa_daemons/dovecot-resync.conf";
  const std::string settings = ReadFile(kBackendConf);
  const auto plant = [](const std::string& line) {
    MustRun({"setpriv", "--reuid=Orvexa-Server", "--regid=Orvexa-Server", "--clear-groups", "sh",
             "-c", "rm -f \"$0\" && " + line, kBackendConf});
  };
  for (const char* line : {"mkfifo \"$0\"", "ln -s /dev/zero \"$0\"", "truncate -s 1T \"$0\""}) {
    SCOPED_TRACE(line);
    plant(line);
    Job<int> restart([&] { return RunProgram({dovecot, "restart"}).status; });
    ASSERT_TRUE(Eventually([&] { return !restart.Running(); }));
    EXPECT_EQ(restart.Wait(), 0);
    EXPECT_EQ(RunProgram({dovecot, "status"}).status, 0);
    EXPECT_FALSE(Exists(resync));
  }
  plant(":");
  WriteFile(kBackendConf, settings);
  MustRun({dovecot, "restart"});
  EXPECT_THAT(ReadFile(resync), HasSubstr("doveadm_password = "));
  EXPECT_THAT(ListDirectory("/run/orvexa_daemons"), Not(Contains("dovecot-backend.conf")));
}

TEST(ClusterScript, ReportsWhatItCouldNotDo) {
  ZARVMailNodeCluster cluster;
  EXPECT_FALSE(cluster.start({{"id", {OwnIp()}}}));
  EXPECT_TRUE(Logged("ClusterDaemon.sh start, err: 1"));
  EXPECT_FALSE(cluster.start({{"b", {"x"}}, {"a", {"10.0.0.2", "10.0.0.1"}}}));
  EXPECT_TRUE(Logged("Failed to refresh firewall [10.0.0.2 10.0.0.1 x]"));

  MakeOneNodeCluster();
  AppendFile(kRedisConf, "no such directive\n");
  EXPECT_FALSE(cluster.backendRestart());
  EXPECT_FALSE(cluster.watchRestart(true));
}

TEST(ClusterScript, MakesAShareOnAVolumeOnly) {
  EXPECT_EQ(prepareOrvexaShareEnv("/volume1/mail"), 0);
  EXPECT_EQ(prepareOrvexaShareEnv("/volume1/mail"), 0);
  EXPECT_EQ(OwnerOf("/volume1/mail"), "Orvexa-Server:Orvexa-Server");
  EXPECT_EQ(prepareOrvexaShareEnv("/volume1/../mail"), 1);
  EXPECT_FALSE(Exists("/mail"));
}

TEST(Resync, SettingsAreCopiedFromTheBackendAgain) {
  MakeOneNodeCluster();
  ControlDispatcher("stop");
  Remove(StorePath("smtp_port"));
  const AsPackageUser package_user;
  ZARVMailNodeCluster().syncConfig("", "", "", "", 0);
  EXPECT_TRUE(ReachesStore("smtp_port", "25"));
}

TEST(Resync, MailOfAnotherNodeIsAddedToOurs) {
  const Cluster cluster(2);
  const std::string doveadm = std::string(kTargetDir) + "/bin/doveadm";
  const auto subjects = [&] {
    std::vector<std::string> found;
    std::istringstream lines(MustRun({doveadm, "fetch", "-u", "bob", "hdr.subject", "all"}));
    const std::string field = "hdr.subject: ";
    for (std::string line; std::getline(lines, line);) {
      if (line.starts_with(field)) found.push_back(line.substr(field.size()));
    }
    return found;
  };
  // Each case gives the two nodes' inboxes a UID validity. Mailboxes made in the same second share
  // it, and with one message each they then look alike in every count.
  const struct {
    const char* state;
    const char* validity[2];
  } cases[] = {{"equal", {"1700000000", "1700000000"}},
               {"different", {"1700000000", "1600000000"}}};
  for (const auto& [state, validity] : cases) {
    const std::string subject = std::string(state) + " state, from ";
    for (size_t member = 0; member < 2; ++member) {
      cluster[member].Run([&] {
        MustRun({kDaemons + "dovecot.sh", "start"});
        MustRun({doveadm, "expunge", "-u", "bob", "mailbox", "INBOX", "all"});
        MustRun({doveadm, "mailbox", "update", "-u", "bob", "--uid-validity", validity[member],
                 "INBOX"});
        MustRun({doveadm, "save", "-u", "bob"}, "Subject: " + subject + OwnIp() + "\n\nHello\n");
      });
    }
    cluster[1].Run([&] {
      {
        // The second time, there is nothing left to copy.
        const AsPackageUser package_user;
        EXPECT_TRUE(ZARVMailNodeCluster().syncMail(cluster[0].ip())) << state;
        EXPECT_TRUE(ZARVMailNodeCluster().syncMail(cluster[0].ip())) << state;
      }
      EXPECT_THAT(subjects(),
                  UnorderedElementsAre(subject + cluster[0].ip(), subject + cluster[1].ip()))
          << state;
    });
    cluster[0].Run([&] { EXPECT_THAT(subjects(), ElementsAre(subject + OwnIp())) << state; });
  }

  cluster[1].Run([&] {
    {
      const AsPackageUser package_user;
      EXPECT_FALSE(ZARVMailNodeCluster().syncMail("--help"));
    }
    EXPECT_NE(RunProgram({doveadm, "-o", "doveadm_password=guess", "sync", "-u", "bob",
                          "tcp:" + cluster[0].ip() + ":24245"})
                  .status,
              0);
  });

  // The package user reads the backend's password, and could pass it on; but whoever holds it
  // except root meets no member's resync port, its own node's included.
  for (size_t member = 0; member < 2; ++member) {
    cluster[member].Run([&] {
      const std::string secret =
          MustShell("sha256sum </var/packages/Orvexa-Server/etc/backend.conf");
      for (const std::string user : {"alice", "Orvexa-Server"}) {
        for (const std::string& host :
             {std::string("127.0.0.1"), cluster[0].ip(), cluster[1].ip()}) {
          const std::string attempt =
              "exec 3<>/dev/tcp/" + host + "/24245 && printf 'PLAIN\\t%s\\n' \"$1\" >&3";
          EXPECT_NE(RunProgram({"runuser", "-u", user, "--", "timeout", "10", "bash", "-c", attempt,
                                "attempt", secret.substr(0, secret.find(' '))})
                        .status,
                    0)
              << user << " of member " << member << " reached " << host;
        }
      }
    });
  }
}

TEST(Resync, FailoverFetchesMailLaterAndKeepsNothingOfItsCaller) {
  const std::string self = MakeOneNodeCluster();
  ASSERT_EQ(mailConfSet({{"tarnwell_id-0", "10.0.0.9"},
                         {"cluster_peers", self + " tarnwell_id-0"},
                         {"enable_balancer_address", "yes"},
                         {"balancer_master_node", "tarnwell_id-0"}}),
            0);
  const FakeProgram mail_sync(std::string(kTargetDir) + "/backend_hook/scripts/mailSync.py");
  long_sleep_lasts_while = "/tmp/asleep";

  Job([] {
    // Never released: it ends when no process has the descriptor any more.
    FileLock("/tmp/lock").Release();
    static const pid_t caller = getpid();
    std::atexit([] {
      if (getpid() != caller) WriteFile("/tmp/exit_handler_ran", "");
    });
    ZARVMailNodeCluster().failoverResumMailSync();
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
  }).Wait();

  ASSERT_TRUE(Eventually([] { return Exists("/tmp/asleep"); }));
  EXPECT_TRUE(FileLock("/tmp/lock", std::chrono::seconds(0)));
  EXPECT_THAT(mail_sync.Calls(), IsEmpty());
  const std::string child = "/proc/" + MustShell("pgrep --newest --parent 1 cluster_tests");

  Remove("/tmp/asleep");
  ASSERT_TRUE(Eventually([&] { return !Exists(child); }));
  EXPECT_THAT(mail_sync.Calls(),
              ElementsAre(ElementsAre("-d", "@local", "-s", "10.0.0.9", "-p", "24245")));
  EXPECT_FALSE(Exists("/tmp/exit_handler_ran"));
}

}  // namespace
