// A short tour of libtarnwell. `tour STEP` does one step and prints what came of it; `./dev demo`
// runs the steps on the three nodes of a cluster.

#include <zarvtarnwell/platform/os/subprocess.h>
#include <zarvtarnwell/tarnwell.h>

#include <unistd.h>

#include <iostream>
#include <map>
#include <stdexcept>
#include <string>

using namespace ZARV::ORVEXA_SERVER;
using namespace zarvtarnwell;

namespace {

// AddAlias stores the alias under this domain and LookUpAlias exports the same one, so the two
// steps have to agree on it.
constexpr int kDomain = 1;

// Turns a failed call into an exception that main prints as "tour: could not ...", so `what` has
// to read as a verb phrase such as "save the task".
void Require(bool done, const std::string& what) {
  if (!done) throw std::runtime_error("could not " + what);
}

// What another node did, and what runs in the background, takes a moment to arrive.
template <class Condition>
void Await(const std::string& what, Condition holds) {
  // The condition is tried before the first sleep, so one that already holds costs no time. After
  // 600 sleeps of 100 ms, about a minute, one more failed try throws.
  for (int tenths = 0; !holds(); ++tenths) {
    Require(tenths < 600, what);
    usleep(100000);
  }
}

void ChangeSetting() {
  SmtpConf smtp;
  Require(smtp.LoadSettings() == 0, "load the SMTP settings");
  std::cout << "smtp_port was " << smtp.smtp_port << ", and is set to 2525\n";
  smtp.smtp_port = 2525;
  Require(smtp.SaveSettings() == 0, "save the SMTP settings");
}

void ReadSetting() {
  SmtpConf smtp;
  // Each try loads into the same object, so the port printed below is the one that ended the wait.
  // A load that fails counts as "not yet" and is tried again.
  Await("see the new port", [&] { return smtp.LoadSettings() == 0 && smtp.smtp_port == 2525; });
  std::cout << "smtp_port is " << smtp.smtp_port << "\n";
}

void AddAlias() {
  Alias aliases(kAliasDb);
  Require(aliases.load() == 0, "load the aliases");
  Require(aliases.addMember({kDomain, "sales"},
                            {{"staff", kMemberGroup}, {"dana@example.org", kMemberExternal}}) == 0,
          "add the members");
  Require(aliases.save() == 0, "send the aliases to the other nodes");
  std::cout << "sales is the group staff and dana@example.org\n";
}

void LookUpAlias() {
  // access() gives 0 as soon as the file exists; what it holds is first read by the load below.
  Await("see the aliases", [] { return access(kAliasDb, F_OK) == 0; });
  const std::string table = std::string(kTargetDir) + "/etc/aliases";
  Alias aliases(kAliasDb);
  Require(aliases.load() == 0 && aliases.ExportAlias(table, kDomain) == 0, "export the aliases");

  const std::string postalias = std::string(kTargetDir) + "/sbin/postalias";
  std::string answer;
  // Without -q, postalias builds the lookup table from the text file. The query on the next line
  // reads that table, so the order matters.
  Require(RunCommand({postalias, table}) == 0, "compile the table");
  Require(RunCommand({postalias, "-q", "sales", table}, answer) == 0, "find the alias");
  std::cout << "postalias -q sales: " << answer;
}

void SetQuotas() {
  account::MailboxQuota quota;
  // 2ULL << 30 is 2,147,483,648 bytes, one more than a 32-bit int can hold, hence the ULL. Below,
  // 500ULL << 20 is 524,288,000 bytes.
  quota.SetGroupQuotaLimit({zarvsdk::ZarvGroup("staff")}, 2ULL << 30);
  quota.SetUserQuotaLimit({zarvsdk::ZarvUser("bob")}, 500ULL << 20);
  quota.GenerateUserConf();
  std::cout << "the group staff (alice, bob) gets 2 GiB each, and bob himself 500 MiB\n";
}

void ResolveQuotas() {
  const unsigned long long alice = account::GetResultUserQuotaLimit("alice");
  const unsigned long long bob = account::GetResultUserQuotaLimit("bob");
  // A limit of 0 counts as not found, for either user.
  Require(alice > 0 && bob > 0, "find the limits");
  std::cout << "alice has " << utils::ReadableByte(alice, 0) << ", bob "
            << utils::ReadableByte(bob, 0) << "\n";
}

void MigrateMailbox() {
  GeneralSetting general;
  general.task_name = "old-server";
  general.server.addr = "127.0.0.1";
  general.server.port = 1143;

  MigrationTask task(general.task_name);
  Require(task.saveGeneral(general) == 0, "save the task");
  Require(task.saveUser({{"anna", "secret", "alice"}}) == 0, "save its accounts");
  Require(ImapPop3Conf::Service("start") == 0, "start Dovecot");
  Require(MigrationMgr::startTask(general.task_name) == 0, "start the import");
  // Any status but these two ends the wait, that of a failed import too.
  Await("see the import end", [&] {
    const int status = task.getTaskStatus();
    return status != kStatusNeverRun && status != kStatusImporting;
  });

  std::list<MigrationLog> log;
  task.listTaskLog(log, /*offset=*/0, /*limit=*/20, /*severity=*/-1, /*keyword=*/"",
                   /*should_show=*/true, /*ascending=*/true);
  for (const MigrationLog& entry : log) std::cout << entry.event << "\n";
  // Checked only after the log is printed, so that an import that went wrong still shows its
  // entries before the exception ends the step.
  Require(task.getTaskStatus() == kStatusCompleted, "import the mailbox");
}

// A step can be run only if it is listed here: main looks its argument up in this map.
const std::map<std::string, void (*)()> kSteps = {
    {"change-setting", ChangeSetting},
    {"read-setting", ReadSetting},
    {"add-alias", AddAlias},
    {"look-up-alias", LookUpAlias},
    {"set-quotas", SetQuotas},
    {"resolve-quotas", ResolveQuotas},
    {"migrate-mailbox", MigrateMailbox},
};

}  // namespace

// The try block is the whole body, so a wrong argument, a failed Require and other standard
// exceptions all end as one line on stderr and exit status 1. Reaching the end gives 0.
int main(int argc, char** argv) try {
  // A wrong number of arguments and an unknown name both give end(), so one test covers them.
  const auto step = argc == 2 ? kSteps.find(argv[1]) : kSteps.end();
  if (step == kSteps.end()) throw std::invalid_argument("usage: tour STEP");

  // The package's programs start as root and work as the package user. The library takes root back
  // where it needs it.
  uid_t uid;
  gid_t gid;
  Require(mailUGidGet(kPackageUser, uid, gid) == 0, "find the package user");
  // A named object, so that it lasts until the step has returned. If the step throws, it is
  // destroyed before the handler below prints.
  const RunAsGuard package_user(uid, gid);
  Require(package_user.entered(), "become the package user");

  step->second();
} catch (const std::exception& error) {
  std::cerr << "tour: " << error.what() << "\n";
  return 1;
}
