/*
 * Times the copying of mail from a source IMAP server into Dovecot through a migration task, once
 * against offlineimap and once for a large folder against a small one. MakeTask stores the task,
 * then ImportThroughTask starts it and waits for its end. The timed work runs once per side,
 * because a second run would find the messages already copied. The messages are counted after the
 * copies, so an incomplete import fails the row.
 */
#include <zarvtarnwell/migration/manager.h>

#include "bench/bench.h"
#include "support/cluster.h"
#include "support/imap.h"
#include "support/sandbox.h"

using namespace sandbox;
using namespace ZARV::ORVEXA_SERVER;

namespace {

constexpr size_t kMessages = 2000;
constexpr char kTask[] = "bench";

void ImportThroughTask(const std::string& name = kTask) {
  // Held until the function returns, so the start and the status queries both run as the package's
  // user.
  const AsPackageUser as_package;
  bench::Require(MigrationMgr::startTask(name) == 0, "the start");
  // startTask does not wait for the copy, so the end is found by asking for the status. The
  // measured time therefore includes the delay until the query that sees it.
  bench::Require(Eventually([&] { return MigrationTask(name).getTaskStatus() == kStatusCompleted; },
                            std::chrono::minutes(30)),
                 "the import");
}

// The password here must be the one that the rows give to the source accounts. The users are saved
// only if the general settings were.
void MakeTask(const std::string& name, const std::string& source, const std::string& destination) {
  GeneralSetting general;
  general.task_name = name;
  general.server.addr = SourceServer::kHost;
  general.server.port = SourceServer::kPort;
  MigrationTask task(name);
  bench::Require(
      task.saveGeneral(general) == 0 && task.saveUser({{source, "secret", destination}}) == 0,
      "the task");
}

// The same copy between the same two servers, for offlineimap by itself.
std::string DirectConfiguration(const std::string& master, const std::string& password) {
  // The destination login joins the account and the master user with an asterisk: for a master
  // named m it is alice*m. That needs the separator which the row sets in Dovecot's configuration.
  // The source is opened read-only, so it stays as the task found it.
  return R"(
[general]
accounts = direct
metadata = /srv/direct
[Account direct]
remoterepository = source
localrepository = destination
[Repository source]
type = IMAP
readonly = yes
ssl = no
remotehost = 127.0.0.1
remoteport = )" +
         std::to_string(SourceServer::kPort) + R"(
remoteuser = anna
remotepass = secret
[Repository destination]
type = IMAP
ssl = no
remotehost = 127.0.0.1
remoteuser = alice*)" +
         master + "\nremotepass = " + password + "\n";
}

const bench::Row import_row(
    "import 2,000 messages through a task", "offlineimap run directly", 1.3,
    [](bench::Timings& timings) {
      MakeOneNodeCluster();
      // offlineimap by itself cannot name an account apart from the master user.
      WriteFile("/var/packages/Orvexa-Server/dovecot/local.conf",
                "auth_master_user_separator = *\n");
      // Started after local.conf is written, so that it reads the separator.
      StartDovecot();
      std::vector<Mail> mail;
      for (size_t i = 0; i < kMessages; ++i) {
        // Spreads the messages over four folders, 500 in each.
        mail.push_back(MakeMail("Folder" + std::to_string(i % 4), i, "S"));
      }
      // Without TLS, which offlineimap by itself fails to start now and then on a busy machine.
      SourceServer("ssl = no\n").AddAccount("anna", "secret", mail);

      MakeTask(kTask, "anna", "alice");
      timings.Ours(1, [] { ImportThroughTask(); });
      bench::Require(MailOf("alice").size() == kMessages, "all messages of the task");

      // Set up before the reference is timed. The new master user may not be able to log in at
      // once, hence the wait.
      std::string master, password;
      bench::Require(MigrationMgr::enableMasterUser("direct", master, password) == 0 &&
                         Eventually([&] { return MasterCanLogIn(master, password, "alice"); }),
                     "a master user");
      WriteFile("/srv/direct.conf", DirectConfiguration(master, password));
      // Takes away what the task has delivered. Otherwise offlineimap would not start from an
      // empty mailbox, and the count after it could be met by the task's messages.
      Remove("/var/spool/mail/@local");
      timings.Reference(1, [] {
        MustRun({"offlineimap", "-c", "/srv/direct.conf", "-u", "quiet", "-1"});
      });
      bench::Require(MailOf("alice").size() == kMessages, "all messages of offlineimap");
    });

// Messages of one folder, in the order in which they are copied.
std::vector<Mail> Inbox(size_t count) {
  std::vector<Mail> mail;
  for (size_t i = 0; i < count; ++i) mail.push_back(MakeMail("INBOX", i, "S"));
  return mail;
}

// A message costs the same in a full folder as in an empty one.
void ImportIntoOneFolder(bench::Timings& timings) {
  MakeOneNodeCluster();
  StartDovecot();
  SourceServer source("ssl = no\n");
  source.AddAccount("anna", "secret", Inbox(2000));
  source.AddAccount("ben", "secret", Inbox(20000));
  // The accounts and destinations are separate, so neither import sees the other's messages.
  MakeTask("small", "anna", "alice");
  MakeTask("large", "ben", "bob");
  timings.Reference(1, [] { ImportThroughTask("small"); });
  timings.Ours(1, [] { ImportThroughTask("large"); });
  bench::Require(MailOf("alice").size() == 2000 && MailOf("bob").size() == 20000, "all messages");
}

// Ten times the messages at an equal cost give a ratio of 10, and the bound leaves a fifth more.
// If a message cost twice as much in the large folder, the ratio would be about 20.
const bench::Row folder_row("import 20,000 messages in one folder", "the same with 2,000", 12,
                            ImportIntoOneFolder);

}  // namespace
