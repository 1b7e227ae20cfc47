/*
 * These tests run the service calls of the mail settings classes and judge them by exit status.
 * Postfix is started for real, while other daemons are replaced by fake scripts that report who
 * ran them and with which arguments, or are taken off the host to see how their scripts fail.
 */
#include <zarvtarnwell/conf/imap_pop3.h>
#include <zarvtarnwell/conf/security.h>
#include <zarvtarnwell/conf/smtp.h>
#include <zarvtarnwell/conf/spam.h>

#include "conf/fixture.h"

using namespace sandbox;
using namespace testing;

namespace {

const std::string kDaemons = zarvtarnwell::kDaemonScriptDir;

std::string SmtpGreeting() {
  // The /dev/tcp path is a redirection feature of bash itself, so another shell would not do. If
  // nothing listens, the output is empty and the caller's prefix check fails.
  return RunProgram({"bash", "-c", "head -1 </dev/tcp/127.0.0.1/25"}).out;
}

TEST(Services, PackageUserStartsAndStopsPostfix) {
  const AsPackageUser package_user;
  ASSERT_EQ(SmtpConf::Service("start"), 0);
  // There is no waiting or retrying here, so start may return only once Postfix answers
  // connections.
  EXPECT_THAT(SmtpGreeting(), StartsWith("220 mail.example.test"));
  EXPECT_EQ(SmtpConf::Service("reload"), 0);
  EXPECT_EQ(SmtpConf::Service("status"), 0);
  ASSERT_EQ(SmtpConf::Service("stop"), 0);
  EXPECT_EQ(SmtpConf::Service("status"), 3);
}

TEST(Services, PostfixThatCannotListenIsNoSuccess) {
  // The added listener uses an address reserved for documentation, which the host is not expected
  // to own, so binding to it fails and start has to report that.
  AppendFile("/etc/postfix/master.cf", "192.0.2.1:25 inet n - n - - smtpd\n");
  EXPECT_EQ(SmtpConf::Service("start"), 1);
}

TEST(Services, EachRunsItsOwnScriptAsRoot) {
  const std::pair<const char*, const char*> engines[] = {{"clamav", "clamav.sh"},
                                                         {"zarvav-mcafee", "zarvav_mcafee.sh"},
                                                         {"bitdefender", "bdamserver.sh"}};
  // Status 7 appears only when the script runs as root with "reload" as its whole argument list.
  // The callers below run as the package user, so a 7 shows both the change of user and the right
  // script.
  constexpr char kSevenIfRoot[] = "[[ $EUID == 0 && $* == reload ]] && exit 7";
  for (const auto& [engine, script] : engines) {
    const FakeProgram fake(kDaemons + script, kSevenIfRoot);
    // Declared after the fake, this is destroyed before it, so the package user's identity does
    // not outlast the fake script.
    const AsPackageUser package_user;
    Store("anti_virus_engine", engine);
    // The object is new and nothing is loaded into it explicitly, so the engine has to come from
    // the stored key.
    EXPECT_EQ(SecurityConf().AntiVirusService("reload"), 7) << engine;
  }
  // A value that names no known engine gives -1 and is not turned into a script path.
  Store("anti_virus_engine", "../postfix");
  EXPECT_EQ(SecurityConf().AntiVirusService("reload"), -1);

  const FakeProgram dovecot(kDaemons + "dovecot.sh", kSevenIfRoot);
  const FakeProgram spamd(kDaemons + "spamd.sh", kSevenIfRoot);
  const AsPackageUser package_user;
  EXPECT_EQ(ImapPop3Conf::Service("reload"), 7);
  EXPECT_EQ(Spam::Spam::Service("reload"), 7);
}

TEST(Services, DaemonThatTheHostLacksSaysSoAndFails) {
  for (const char* program : {"/usr/sbin/spamd", "/usr/sbin/clamd", "/usr/bin/freshclam"}) {
    Remove(program);
  }
  EXPECT_EQ(Spam::Spam::Service("start"), 1);
  const std::pair<const char*, const char*> runs[] = {
      {"spamd.sh", "start"},         {"clamav.sh", "start"},         {"clamav.sh", "update"},
      {"zarvav_mcafee.sh", "start"}, {"zarvav_mcafee.sh", "update"}, {"bdamserver.sh", "start"}};
  for (const auto& [script, verb] : runs) {
    // The explanation must not land in the regular output, which stays empty.
    EXPECT_THAT(RunProgram({kDaemons + script, verb}), FieldsAre(1, "", HasSubstr("not installed")))
        << script << ' ' << verb;
    // Stopping succeeds although there is nothing to stop, so a shutdown does not fail on an
    // absent daemon.
    EXPECT_EQ(RunProgram({kDaemons + script, "stop"}).status, 0);
  }
}

}  // namespace
