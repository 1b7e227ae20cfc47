// Imports from one real Dovecot into another.

#include <zarvtarnwell/conf/smtp.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <list>
#include <map>
#include <sstream>

#include "migration/fixture.h"

namespace {

using namespace std::chrono_literals;

class Import : public Test {
 protected:
  Import() {
    MakeOneNodeCluster();
    StartDovecot();
  }
};

// The entries for the administrator (or all), oldest first, as "source->destination: event".
std::vector<std::string> TaskLog(const std::string& name, int severity = -1,
                                 bool for_administrator = true) {
  std::list<MigrationLog> entries;
  EXPECT_EQ(MigrationTask(name).listTaskLog(entries, 0, -1, severity, "", for_administrator, true),
            0);
  std::vector<std::string> lines;
  for (const MigrationLog& entry : entries) {
    lines.push_back(entry.src_acnt + "->" + entry.dest_acnt + ": " + entry.event);
  }
  return lines;
}

void AwaitIdle(const std::string& name) {
  ASSERT_TRUE(Eventually([&] { return MigrationTask::isTaskRunning(name) == kTaskIdle; }, 120s));
}

void RunToEnd(const std::string& name, TaskStatus expected = kStatusCompleted) {
  ASSERT_EQ(Start(name), 0);
  AwaitIdle(name);
  EXPECT_EQ(StatusOf(name), expected) << PrintToString(TaskLog(name));
}

// Messages 0 to count - 1, seen, in the inbox.
std::vector<Mail> SeenInInbox(int count) {
  std::vector<Mail> mail;
  for (int i = 0; i < count; ++i) mail.push_back(MakeMail("INBOX", i, "S"));
  return mail;
}

// The check status of each pair, by "source->destination".
std::map<std::string, int> TestLogins(const std::string& name) {
  const AsPackageUser as_package;
  MigrationTask task(name);
  EXPECT_EQ(task.userTest(), 0);
  AwaitIdle(name);
  std::list<UserInfo> users;
  EXPECT_EQ(task.loadUser(users, ""), 0);
  std::map<std::string, int> results;
  for (const UserInfo& user : users) {
    results[user.src_acnt + "->" + user.dest_acnt] = user.check_status;
  }
  return results;
}

struct Progress {
  explicit Progress(const std::string& name) {
    EXPECT_EQ(AsPackage([&] { return MigrationTask(name).getProcessingStatus(idle, busy, error); }),
              0);
  }
  std::list<UserInfo> idle, busy, error;
};

// Names, sizes and times of the source's messages. Opening a folder for writing changes them.
std::string SourceFiles(const SourceServer& source, const std::string& account) {
  return MustShell("find " + source.MaildirOf(account) +
                   " -name '*.source*' -printf '%p %s %T@\\n' | sort");
}

// While it lives, the source server accepts connections and answers none.
class FrozenSource {
 public:
  explicit FrozenSource(const SourceServer& source) : master_(source.MasterPid()) {
    kill(master_, SIGSTOP);
  }
  ~FrozenSource() { kill(master_, SIGCONT); }

 private:
  pid_t master_;
};

// While it lives, nothing that the import sends reaches the package's server. Once the import has
// sent that server a command, it waits for it alone: it has no answer from the source to come, and
// will fetch the next message on the same source connection.
class HeldDestination {
 public:
  HeldDestination() {
    MustShell(
        "nft add table inet held && nft add chain inet held input "
        "'{ type filter hook input priority -10; }' && "
        "nft add rule inet held input tcp dport 143 drop");
  }
  ~HeldDestination() { Shell("nft delete table inet held"); }

  // Whether the import has written more to the server than the server has received.
  static bool Withheld() {
    std::istringstream import(Connection("dport"));
    long queued = 0, unacknowledged = 0;
    import >> queued >> unacknowledged;
    return Figure(import.str(), "bytes_acked") + unacknowledged >
           Figure(Connection("sport"), "bytes_received");
  }

 private:
  // The import's end ("dport") or the server's end ("sport") of their connection, with its figures.
  static std::string Connection(const std::string& end) {
    return MustShell("ss -Htin state established '( " + end + " = :143 )'");
  }
  static long Figure(const std::string& connection, const std::string& name) {
    const size_t at = connection.find(" " + name + ":");
    return at == std::string::npos ? 0 : std::stol(connection.substr(at + name.size() + 2));
  }
};

// In the package's files, the system log and the command lines of all processes.
void ExpectNowhere(const std::string& secret) {
  const Outcome found = Shell(
      "grep -rlsF -D skip -f - /var/spool/@Orvexa-Server /volume1 /usr/zarv /tmp/orvexa_server "
      "/run /proc/[0-9]*/cmdline",
      secret);
  EXPECT_EQ(found.out, "") << secret;
  EXPECT_FALSE(Logged(secret));
}

// The master user of a task's import, as the configuration generator received it.
struct MasterLogin {
  std::string account;
  std::string password;
  bool Opens(const std::string& user) const { return MasterCanLogIn(account, password, user); }
};

// Starts a task, and listens in on the generator for its master user.
MasterLogin StartAndListenForTheMaster(const std::string& name) {
  const FakeProgram generator(kGenerator, R"(tee /tmp/master |
      PYTHONPATH=${0%/*} /usr/bin/python3 -B "$REAL" "$@")");
  EXPECT_EQ(Start(name), 0);
  return {MustShell("head -1 /tmp/master"),
          MustShell("tail -1 /tmp/master | " + kTarget + "/bin/zarv_migration_task_util decrypt")};
}

TEST_F(Import, WholeRoadMovesEveryMessageOnceAndChangesNothingAtTheSource) {
  const std::string name = "old server's $HOME 100%";
  const std::string password = "p\xC3\xA4ss, \"w%rd\"";
  Mail malformed = MakeMail("INBOX", 7, "S");
  malformed.text =
      "Subject:  odd \xE9\n\tfolding\nContent-Type: multipart/mixed; boundary=b\n\n--b \nno "
      "end\xFF";
  // West of Greenwich, and by no whole number of hours.
  SourceServer source("import_environment = $import_environment TZ=America/St_Johns\n");
  source.AddAccount("anna", password,
                    {MakeMail("INBOX", 1), MakeMail("INBOX", 2, "FS"), MakeMail("Sent", 3, "RS"),
                     MakeMail("Work.2020", 4, "D"), MakeMail("Entw&APw-rfe", 5, "ST"),
                     MakeMail("Odd(\"one\")", 6), malformed});
  source.AddAccount("ben", "bens-real-password", {MakeMail("INBOX", 8)});
  const std::string files_before = SourceFiles(source, "anna");

  std::string reached;
  EXPECT_EQ(AsPackage([&] {
              return MigrationTask::connTest(reached, SourceServer::kHost, SourceServer::kPort,
                                             false, false);
            }),
            0);
  EXPECT_EQ(reached, "success");

  WriteFile("/srv/upload.csv",
            "anna,\"p\xC3\xA4ss, \"\"w%rd\"\"\",alice\r\nben,bens-wrong-password,bob\r\n");
  {
    const AsPackageUser as_package;
    MigrationTask task(name);
    ASSERT_EQ(task.saveGeneral(Settings(name)), 0);
    ASSERT_EQ(task.checkUserListFile("/srv/upload.csv"), 0);
    ASSERT_EQ(task.convertUserListFile("/srv/upload.csv"), 0);
  }
  EXPECT_THAT(TestLogins(name),
              ElementsAre(Pair("anna->alice", kCheckPassed), Pair("ben->bob", kCheckLoginFailed)));
  EXPECT_EQ(StatusOf(name), kStatusNeverRun);
  EXPECT_FALSE(Exists(kMasterUsers));

  {
    const FrozenSource frozen(source);
    ASSERT_EQ(Start(name), 0);
    EXPECT_EQ(StatusOf(name), kStatusImporting);
    EXPECT_EQ(Start(name), kTaskImporting);
    EXPECT_TRUE(Eventually([&] { return !Progress(name).busy.empty(); }));
    EXPECT_THAT(Pairs(Progress(name).busy), ElementsAre("anna->alice"));
    ExpectNowhere(password);
  }
  AwaitIdle(name);
  EXPECT_EQ(StatusOf(name), kStatusEndedWithErrors);
  EXPECT_EQ(MailOf("alice"), source.MailOf("anna"));
  EXPECT_THAT(MailOf("alice"), SizeIs(7));
  EXPECT_THAT(MailOf("bob"), IsEmpty());
  EXPECT_EQ(OwnerOf("/var/spool/mail/@local/1026/1026/Maildir"), "alice:users");
  EXPECT_THAT(MustRun({kTarget + "/bin/doveadm", "mailbox", "list", "-s", "-u", "alice"}),
              AllOf(HasSubstr("Work/2020"), HasSubstr("Entw\xC3\xBCrfe")));
  EXPECT_EQ(SourceFiles(source, "anna"), files_before);
  // Root takes the master user away once the import has ended.
  EXPECT_TRUE(Eventually([] { return ReadFile(kMasterUsers).empty(); }));

  const Progress progress(name);
  EXPECT_THAT(Pairs(progress.idle), ElementsAre("anna->alice", "ben->bob"));
  EXPECT_THAT(progress.busy, IsEmpty());
  EXPECT_THAT(Pairs(progress.error), ElementsAre("ben->bob"));
  EXPECT_THAT(
      TaskLog(name),
      ElementsAre(StartsWith("ben->bob: The login test failed"), "-->-: The import has started",
                  "anna->alice: Start Syncing account anna->alice",
                  "anna->alice: Finished Syncing account anna->alice",
                  "ben->bob: Start Syncing account ben->bob",
                  AllOf(StartsWith("ben->bob: "), HasSubstr("Authentication failed")),
                  "ben->bob: Finished Syncing account ben->bob",
                  "-->-: The import has ended with errors"));
  ExpectNowhere(password);
  ExpectNowhere("bens-wrong-password");

  // The next run brings what is new, under a new name too, and what the source lost stays here.
  source.Deliver("anna", {MakeMail("Sent", 9, "S")});
  const std::vector<Mail> all_of_annas = source.MailOf("anna");
  MustShell("rm " + source.MaildirOf("anna") + "/cur/*:2,FS");
  ASSERT_EQ(AsPackage([&] { return MigrationMgr::moveTask(name, "renamed"); }), 0);
  ASSERT_EQ(MigrationTask("renamed").saveUser(
                {{"anna", password, "alice"}, {"ben", "bens-real-password", "bob"}}),
            0);
  RunToEnd("renamed");
  EXPECT_EQ(MailOf("alice"), all_of_annas);
  EXPECT_EQ(MailOf("bob"), source.MailOf("ben"));
}

TEST_F(Import, StoppedImportLosesItsMasterUserAndIsCompletedByTheNextStart) {
  const std::vector<Mail> mail = SeenInInbox(400);
  SourceServer source;
  source.AddAccount("anna", "secret", mail);
  MakeTask(Settings("task"));

  const MasterLogin master = StartAndListenForTheMaster("task");
  const pid_t pid = std::stoi(ReadFile(kTasks + "task/offlineimap_data/pid"));
  const std::string inbox = "/var/spool/mail/@local/1026/1026/Maildir/cur";
  ASSERT_TRUE(Eventually([&] { return Exists(inbox) && !ListDirectory(inbox).empty(); }, 60s));
  // Held where it is, and asked to end before it moves again, so that it cannot finish first.
  kill(pid, SIGSTOP);
  EXPECT_TRUE(master.Opens("carol"));
  ExpectNowhere(master.password);
  Job stop([] { return Stop("task"); });
  ASSERT_TRUE(Eventually([&] {
    return Shell("grep -q '^ShdPnd:.*4000$' /proc/" + std::to_string(pid) + "/status").status == 0;
  }));
  kill(pid, SIGCONT);
  EXPECT_EQ(stop.Wait(), 0);

  EXPECT_TRUE(Eventually([&] { return kill(pid, 0) != 0; }));
  EXPECT_EQ(StatusOf("task"), kStatusInterrupted);
  EXPECT_THAT(Progress("task").busy, IsEmpty());
  EXPECT_THAT(MailOf("alice"), SizeIs(Lt(mail.size())));
  EXPECT_TRUE(Eventually([&] { return !master.Opens("carol"); }));

  RunToEnd("task");
  EXPECT_EQ(MailOf("alice"), source.MailOf("anna"));
}

// The id of the process that started `pid`, from /proc.
pid_t ParentOf(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 1));
  std::string state;
  pid_t parent = -1;
  fields >> state >> parent;
  return parent;
}

// Root waits for an import to take its master user away. The package user cannot end that waiter,
// and root's SIGKILL, which nothing can catch, leaves the master user behind, but only until the
// import has ended and the task is next listed, stopped or started.
TEST_F(Import, MasterUserOfAnImportWhoseWaiterWasKilledGoesOnceTheImportHasEnded) {
  SourceServer source;
  source.AddAccount("anna", "secret", SeenInInbox(400));
  MakeTask(Settings("task"));

  const struct {
    const char* trigger;
    std::function<void()> take;
  } cases[] = {
      {"listed",
       [] {
         std::list<std::string> names;
         EXPECT_EQ(AsPackage([&] { return MigrationMgr::listAllTask(names, ""); }), 0);
       }},
      {"stopped", [] { EXPECT_EQ(Stop("task"), 0); }},
      {"started", [] { EXPECT_EQ(Start("task"), 0); }},
  };
  for (const auto& [trigger, take] : cases) {
    SCOPED_TRACE(trigger);
    const MasterLogin master = StartAndListenForTheMaster("task");
    const pid_t import = std::stoi(ReadFile(kTasks + "task/offlineimap_data/pid"));
    const pid_t waiter = ParentOf(import);
    ASSERT_THAT(ReadFile("/proc/" + std::to_string(waiter) + "/cmdline"),
                StartsWith(kTarget + "/bin/zarv_migration_task_util"));
    // Held, so that it cannot end by itself before the test is done with it.
    kill(import, SIGSTOP);

    const Outcome by_package =
        RunProgram({"setpriv", "--reuid=Orvexa-Server", "--regid=Orvexa-Server", "--clear-groups",
                    "kill", "-KILL", std::to_string(waiter)});
    EXPECT_NE(by_package.status, 0);
    EXPECT_EQ(kill(waiter, 0), 0) << "the package user has ended root's waiter";
    kill(waiter, SIGKILL);
    ASSERT_TRUE(Eventually([&] { return kill(waiter, 0) != 0; }));

    // An import that runs keeps its master user, whatever happens meanwhile.
    std::list<std::string> names;
    EXPECT_EQ(AsPackage([&] { return MigrationMgr::listAllTask(names, ""); }), 0);
    EXPECT_TRUE(master.Opens("carol"));

    kill(import, SIGKILL);
    AwaitIdle("task");
    take();
    EXPECT_FALSE(master.Opens("carol"));
  }
  EXPECT_EQ(Stop("task"), 0);
  EXPECT_FALSE(Exists(kMasterUsers));
}

// The package user can hold the lock of the master users' file, which it may open, for as long as
// it likes; an import that has ended must not keep its master user for that.
TEST_F(Import, MasterUserGoesWithTheImportWhileThePackageUserHoldsItsLock) {
  SourceServer source;
  source.AddAccount("anna", "secret", SeenInInbox(400));
  MakeTask(Settings("task"));
  const MasterLogin master = StartAndListenForTheMaster("task");
  ASSERT_TRUE(master.Opens("carol"));

  const std::string lock = "/var/lock/orvexa_server/zarv_migration_master_user_lock";
  Job holder([&] {
    return RunProgram({"setpriv", "--reuid=Orvexa-Server", "--regid=Orvexa-Server",
                       "--clear-groups", "flock", lock, "sleep", "600"})
        .status;
  });
  ASSERT_TRUE(Eventually([&] { return Shell("flock -n " + lock + " true").status != 0; }));
  kill(std::stoi(ReadFile(kTasks + "task/offlineimap_data/pid")), SIGKILL);
  AwaitIdle("task");
  EXPECT_FALSE(master.Opens("carol"));
  holder.Kill();
}

TEST_F(Import, MessagesOfEveryDateAndSizeAndEmptyFoldersArrive) {
  Mail epoch = MakeMail("INBOX", 2);
  epoch.received = 0;
  Mail seventies = MakeMail("INBOX", 3, "S");
  seventies.received = 305000000;  // in 1979
  Mail large = MakeMail("Large", 5, "F");
  for (int line = 0; line < 80000; ++line) large.text += std::string(75, 'a' + line % 26) + "\n";
  // West of Greenwich, where the first instant of 1970 is still in 1969.
  SourceServer source("import_environment = $import_environment TZ=America/St_Johns\n");
  source.AddAccount("anna", "secret",
                    {MakeMail("INBOX", 1), seventies, MakeMail("INBOX", 4), epoch, large});
  for (const char* part : {"cur", "new", "tmp"}) {
    MakeDirectory(source.MaildirOf("anna") + "/.Empty/" + part);
  }
  source.Deliver("anna", {});
  MakeTask(Settings("task"));

  RunToEnd("task");
  EXPECT_EQ(MailOf("alice"), source.MailOf("anna"));
  EXPECT_THAT(MustRun({kTarget + "/bin/doveadm", "mailbox", "list", "-u", "alice"}),
              HasSubstr("Empty"));
}

TEST_F(Import, PairsAreToldApartByBothTheirAccounts) {
  SourceServer source;
  source.AddAccount("anna", "secret", {MakeMail("INBOX", 1), MakeMail("Sent", 2, "S")});
  MakeTask(Settings("task"), {{"anna", "secret", "alice"},
                              {"anna", "wrong", "carol"},
                              {" anna", "secret", "alice"},
                              {"anna\r", "secret", "alice"}});
  EXPECT_THAT(TestLogins("task"), UnorderedElementsAre(Pair("anna->alice", kCheckPassed),
                                                       Pair("anna->carol", kCheckLoginFailed),
                                                       Pair(" anna->alice", kCheckLoginFailed),
                                                       Pair("anna\r->alice", kCheckLoginFailed)));

  RunToEnd("task", kStatusEndedWithErrors);
  EXPECT_EQ(MailOf("alice"), source.MailOf("anna"));
  EXPECT_THAT(MailOf("carol"), IsEmpty());
  EXPECT_THAT(TaskLog("task", LOG_ERR),
              Contains(AllOf(StartsWith("anna->carol: "), HasSubstr("Authentication failed"))));
  EXPECT_THAT(Pairs(Progress("task").error),
              UnorderedElementsAre("anna->carol", " anna->alice", "anna\r->alice"));
}

TEST_F(Import, DroppedConnectionFailsThePairOnlyWhenItsMailDidNotAllArrive) {
  SourceServer source;
  source.AddAccount("anna", "secret");
  MakeTask(Settings("task"));
  const std::string inbox = "/var/spool/mail/@local/1026/1026/Maildir/cur";
  // Runs the task, and has `drop` cut its connections to the source while the import waits for the
  // package's server, with more mail to fetch. A drop that came after the source had answered would
  // go unnoticed: the import gives up a closed connection when it is done with it, and opens
  // another.
  const auto run_and_drop = [&](const std::string& drop) {
    const size_t before = Exists(inbox) ? ListDirectory(inbox).size() : 0;
    std::vector<Mail> mail;
    for (int i = 0; i < 400; ++i) mail.push_back(MakeMail("INBOX", before + i, "S"));
    source.Deliver("anna", mail);
    ASSERT_EQ(Start("task"), 0);
    ASSERT_TRUE(
        Eventually([&] { return Exists(inbox) && ListDirectory(inbox).size() > before; }, 60s));
    {
      const HeldDestination held;
      ASSERT_TRUE(Eventually(HeldDestination::Withheld)) << MustShell("ss -Htin");
      // The message that it is saving is not the last.
      ASSERT_THAT(ListDirectory(inbox), SizeIs(Lt(before + mail.size() - 1)));
      MustShell(drop);
      ASSERT_TRUE(Eventually([] {
        return MustShell("ss -Htn state established '( sport = :" +
                         std::to_string(SourceServer::kPort) + " )'")
            .empty();
      }));
    }
    AwaitIdle("task");
  };

  const std::string kick = "doveadm -c /srv/source/dovecot.conf kick anna";
  run_and_drop(kick);
  EXPECT_EQ(StatusOf("task"), kStatusCompleted) << PrintToString(TaskLog("task"));
  EXPECT_EQ(MailOf("alice"), source.MailOf("anna"));
  EXPECT_THAT(Progress("task").error, IsEmpty());
  EXPECT_THAT(TaskLog("task", LOG_WARNING, false), Contains(HasSubstr("Retrying (1/2)")));

  // No retry reaches a server that has stopped.
  run_and_drop(
      "master=" + std::to_string(source.MasterPid()) + "; " + kick +
      "; doveadm -c /srv/source/dovecot.conf stop; while kill -0 $master; do sleep 0.1; done");
  EXPECT_EQ(StatusOf("task"), kStatusEndedWithErrors);
  EXPECT_THAT(MailOf("alice"), SizeIs(Lt(source.MailOf("anna").size())));
  EXPECT_THAT(Pairs(Progress("task").error), ElementsAre("anna->alice"));
}

TEST_F(Import, OtherOfflineimapThanTheImportIsMadeForFailsTheTask) {
  SourceServer source;
  source.AddAccount("anna", "secret", {MakeMail("INBOX", 1)});
  MakeTask(Settings("task"));
  MustRun({"sed", "-i", "s/^__version__ = .*/__version__ = \"8.0.1\"/",
           "/usr/share/offlineimap3/offlineimap/__init__.py"});

  RunToEnd("task", kStatusEndedWithErrors);
  EXPECT_THAT(TaskLog("task", LOG_ERR), ElementsAre(HasSubstr("8.0.1")));
  EXPECT_THAT(MailOf("alice"), IsEmpty());
}

TEST_F(Import, SilentServerHoldsUpNoStopAndKilledImportIsNotComplete) {
  SourceServer source;
  source.AddAccount("anna", "secret");
  MakeTask(Settings("task"));
  RunToEnd("task");

  const FrozenSource frozen(source);
  const auto await_busy = [] { return Eventually([] { return !Progress("task").busy.empty(); }); };
  ASSERT_EQ(Start("task"), 0);
  ASSERT_TRUE(await_busy());
  kill(std::stoi(ReadFile(kTasks + "task/offlineimap_data/pid")), SIGKILL);
  AwaitIdle("task");
  EXPECT_EQ(StatusOf("task"), kStatusInterrupted);

  ASSERT_EQ(AsPackage([] { return MigrationTask("task").userTest(); }), 0);
  EXPECT_EQ(StatusOf("task"), kStatusTesting);
  EXPECT_EQ(Start("task"), kTaskTesting);
  EXPECT_EQ(Stop("task"), 0);

  ASSERT_EQ(Start("task"), 0);
  EXPECT_EQ(AsPackage([] { return MigrationTask("task").userTest(); }), kTaskImporting);
  EXPECT_EQ(AsPackage(MigrationMgr::stopAllTask), 0);
  EXPECT_EQ(StatusOf("task"), kStatusInterrupted);
  EXPECT_FALSE(Exists(kMasterUsers));
}

TEST_F(Import, ScheduledTaskStartsByItself) {
  SourceServer source;
  source.AddAccount("anna", "secret", {MakeMail("INBOX", 1)});
  GeneralSetting general = Settings("it's $(due); soon");
  MakeTask(general);
  general.enable_schedule_task = true;
  general.schedule_start_time = time(nullptr) + 10;
  ASSERT_EQ(AsPackage([&] { return MigrationTask(general.task_name).saveGeneral(general); }), 0);

  ASSERT_TRUE(Eventually([&] { return StatusOf(general.task_name) == kStatusCompleted; }, 60s));
  EXPECT_EQ(MailOf("alice"), source.MailOf("anna"));
}

TEST_F(Import, FiltersLeaveMailBehindUntilTheyAreLifted) {
  Mail large = MakeMail("INBOX", 16);
  large.text += std::string(2048, 'x') + "\n";
  const std::vector<Mail> wanted = {MakeMail("INBOX", 10), MakeMail("INBOX", 20),
                                    MakeMail("Lists.keep", 11)};
  SourceServer source(
      "namespace inbox {\n inbox = yes\n mailbox Bin {\n special_use = \\Trash\n }\n}\n");
  source.AddAccount("anna", "secret", wanted);
  source.Deliver("anna", {MakeMail("INBOX", 9), MakeMail("INBOX", 21), large, MakeMail("Bin", 12),
                          MakeMail("Bin.old", 17), MakeMail("Spam", 13), MakeMail("Archive", 14),
                          MakeMail("Lists.noise", 15), MakeMail("B&APw-ro", 18)});
  MakeTask(Settings("task"));
  FilterSetting filter = {.enable_start_time = true,
                          .enable_end_time = true,
                          .ignore_trash = true,
                          .ignore_junk = true,
                          .enable_size_limit = true,
                          .enable_folder_name_filter = true,
                          .is_blacklist = true,
                          .skip_archived_mail = true,
                          .start_time = wanted[0].received,
                          .end_time = wanted[1].received,
                          .size_limit = 2,
                          .keyword_list = {"lists", "B\xC3\xBCro"},
                          .exception_list = {"KEEP"}};
  MigrationTask task("task");
  ASSERT_EQ(task.saveFilter(filter), 0);
  ASSERT_EQ(task.saveKeyword(filter, false), 0);
  ASSERT_EQ(task.saveKeyword(filter, true), 0);
  RunToEnd("task");
  EXPECT_EQ(MailOf("alice"), wanted);

  filter.is_blacklist = false;
  ASSERT_EQ(task.saveFilter(filter), 0);
  RunToEnd("task");
  EXPECT_THAT(MailOf("alice"),
              UnorderedElementsAre(wanted[0], wanted[1], wanted[2], MakeMail("Lists.noise", 15),
                                   MakeMail("B&APw-ro", 18)));

  // Neither does a filter that shuts out what is here already make it come twice later on.
  FilterSetting nothing_passes;
  nothing_passes.enable_size_limit = true;
  nothing_passes.size_limit = 0;
  for (const FilterSetting& next : {nothing_passes, FilterSetting()}) {
    ASSERT_EQ(task.saveFilter(next), 0);
    RunToEnd("task");
  }
  EXPECT_EQ(MailOf("alice"), source.MailOf("anna"));
}

TEST_F(Import, MasterAccountOverTlsMergesTwoSourcesBelowAPrefix) {
  SourceServer source;
  source.AddAccount("anna", "unknown", {MakeMail("INBOX", 1), MakeMail("Mail.Sent", 2)});
  source.AddAccount("ben", "unknown", {MakeMail("INBOX", 3), MakeMail("Elsewhere", 4)});
  GeneralSetting general = Settings("task");
  general.server.port = SourceServer::kTlsPort;
  general.server.use_ssl = general.server.verify_ssl_cert = true;
  general.server.enable_master_user = general.server.enable_imap_path_prefix = true;
  general.server.master_acnt = SourceServer::kMaster;
  general.server.master_passwd = SourceServer::kMasterPassword;
  general.server.imap_path_prefix = "Mail";
  MakeTask(general, {{"anna", "", "alice"}, {"ben", "", "alice"}});

  RunToEnd("task", kStatusEndedWithErrors);
  EXPECT_THAT(TaskLog("task", LOG_ERR), Contains(HasSubstr("CERTIFICATE_VERIFY_FAILED")));
  EXPECT_THAT(MailOf("alice"), IsEmpty());

  AppendFile("/etc/ssl/certs/ca-certificates.crt", ReadFile(SourceServer::kCertificate));
  RunToEnd("task");
  EXPECT_THAT(MailOf("alice"),
              ElementsAre(MakeMail("INBOX", 1), MakeMail("INBOX", 3), MakeMail("Sent", 2)));
  ExpectNowhere(SourceServer::kMasterPassword);
}

// Has the package serve the accounts of the Windows domain DOM, of which DOM\Dave is one.
void ServeWindowsDomain() {
  SmtpConf smtp;
  ASSERT_EQ(smtp.LoadSettings(), 0);
  smtp.account_type = "win";
  WriteFile("/etc/samba/smb.conf", "[global]\nworkgroup = DOM\n");
  ASSERT_EQ(smtp.SaveSettings(), 0);
  AddUser({.name = "DOM\\Dave", .uid = 123456});
}

TEST_F(Import, DeliversToTheAccountsOfAWindowsDomain) {
  ServeWindowsDomain();
  SourceServer source;
  source.AddAccount("anna", "secret", {MakeMail("INBOX", 1, "S")});
  MakeTask(Settings("task"), {{"anna", "secret", "dave"}});
  MakeTask(Settings("spelled otherwise"), {{"anna", "secret", "dom\\DAVE"}});
  {
    const FrozenSource frozen(source);
    ASSERT_EQ(Start("task"), 0);
    EXPECT_EQ(Start("spelled otherwise"), MigrationMgr::kDestinationTaken);
  }

  AwaitIdle("task");
  EXPECT_EQ(StatusOf("task"), kStatusCompleted);
  EXPECT_THAT(ListDirectory("/var/spool/mail/DOM/3456/123456/Maildir/cur"), SizeIs(1));
}

TEST_F(Import, EachMessageArrivesOnceWhateverSpellingNamesTheAccount) {
  ServeWindowsDomain();
  SourceServer source;
  source.AddAccount("anna", "secret", SeenInInbox(5));
  const auto expect_each_once = [&](const std::string& spelling) {
    EXPECT_EQ(MailOf("DOM\\Dave"), source.MailOf("anna")) << spelling;
  };
  MakeTask(Settings("task"), {{"anna", "secret", "dave"}});
  {
    // As an earlier release did, which kept the records under the pair's name as it was spelled.
    const std::string config = kTasks + "task/offlineimap.conf";
    const FakeProgram earlier_release(
        kGenerator, R"(PYTHONPATH=${0%/*} /usr/bin/python3 -B "$REAL" "$@" && sed -i )"
                    R"('/^\(records\|earlier_records\) = /d' )" +
                        config);
    RunToEnd("task");
  }
  expect_each_once("dave");

  // The state of what is no longer listed goes, but not that of another spelling of the account.
  const auto run_as = [&](const std::string& spelling) {
    ASSERT_EQ(MigrationTask("task").saveUser({{"anna", "secret", spelling}}), 0);
    ASSERT_EQ(AsPackage([] { return MigrationTask("task").clearOldUserData(); }), 0);
    RunToEnd("task");
    expect_each_once(spelling);
  };
  run_as("dom\\DAVE");
  source.Deliver("anna", {MakeMail("INBOX", 5, "S")});
  for (const char* spelling : {"DOM\\Dave", "Dave"}) run_as(spelling);
}

TEST_F(Import, WhatCannotBeImportedIsReportedAndCostsNothingElse) {
  SourceServer source(
      "mail_plugins = listescape\nnamespace inbox {\n inbox = yes\n separator = /\n}\n");
  const Mail dotted = MakeMail("v1\\2e0", 2);  // "v1.0", beside "v1/0"
  source.AddAccount("anna", "secret", {MakeMail("INBOX", 1), dotted, MakeMail("v1.0", 3)});
  MakeTask(Settings("task"), {{"../../../escape", "secret", "bob"},
                              {"anna", "secret", "nosuchuser"},
                              {"anna", "secret", "root"},
                              {"passwordless", "", "bob"},
                              {"anna", "secret", "alice"}});
  RunToEnd("task", kStatusEndedWithErrors);
  EXPECT_THAT(MailOf("alice"), ElementsAre(MakeMail("INBOX", 1), dotted));
  EXPECT_THAT(ListDirectory("/var/spool/mail/@local"), ElementsAre("1026"));
  EXPECT_THAT(Pairs(Progress("task").error),
              UnorderedElementsAre("../../../escape->bob", "anna->nosuchuser", "anna->root",
                                   "passwordless->bob", "anna->alice"));
  EXPECT_THAT(TaskLog("task", LOG_ERR), Contains(HasSubstr("\"v1/0\" is skipped")));
}

TEST_F(Import, RenumberedSourceFolderIsReportedInsteadOfHalfImported) {
  SourceServer source;
  source.AddAccount("anna", "secret", {MakeMail("Work", 1)});
  MakeTask(Settings("task"));
  RunToEnd("task");

  Remove(source.MaildirOf("anna") + "/.Work");
  source.Deliver("anna", {MakeMail("Work", 2, "F"), MakeMail("INBOX", 3)});
  WriteFile(source.MaildirOf("anna") + "/.Work/dovecot-uidlist", "3 V1 N1\n");
  source.Deliver("anna", {});
  RunToEnd("task", kStatusEndedWithErrors);
  EXPECT_THAT(TaskLog("task", LOG_ERR), ElementsAre(HasSubstr("renumbered")));
  EXPECT_THAT(MailOf("alice"), ElementsAre(MakeMail("INBOX", 3), MakeMail("Work", 1)));
}

TEST_F(Import, UnsupportedRequestFailsWithALineInTheTaskLog) {
  GeneralSetting general = Settings("service");
  general.server.type = kServerGSuite;
  MakeTask(general);
  RunToEnd("service", kStatusEndedWithErrors);
  EXPECT_THAT(TaskLog("service", LOG_ERR), ElementsAre(HasSubstr("service account")));
  EXPECT_THAT(TestLogins("service"), ElementsAre(Pair("anna->alice", kCheckLoginFailed)));

  MakeTask(Settings("notifying"));
  NotificationSetting notification;
  notification.error_notify.enable_notify = true;
  ASSERT_EQ(MigrationTask("notifying").saveNotification(notification), 0);
  RunToEnd("notifying", kStatusEndedWithErrors);
  EXPECT_THAT(TaskLog("notifying", LOG_ERR), ElementsAre(HasSubstr("Notifications")));
}

TEST_F(Import, RefusedLoginCommandIsLoggedWithoutItsPassword) {
  constexpr char kRudeServer[] = R"(
import os, socket
listener = socket.create_server(('127.0.0.1', 1143))
if os.fork() == 0:
    client = listener.accept()[0].makefile('rwb', 0)
    client.write(b'* OK\r\n')
    for line in client:
        tag, command = line.split()[:2]
        client.write(b'* CAPABILITY IMAP4rev1\r\n%s OK done\r\n' % tag
                     if command == b'CAPABILITY' else b'%s BAD not today\r\n' % tag)
)";
  MustRun({"/usr/bin/python3", "-c", kRudeServer});
  MakeTask(Settings("task"), {{"anna", "annas-password", "alice"}});
  EXPECT_THAT(TestLogins("task"), ElementsAre(Pair("anna->alice", kCheckLoginFailed)));
  EXPECT_THAT(TaskLog("task"), ElementsAre(HasSubstr("not today")));
  ExpectNowhere("annas-password");
}

TEST_F(Import, MessageThatTheDestinationRefusesCostsOnlyItself) {
  Mail empty = MakeMail("INBOX", 2);
  empty.text = "";
  Mail unended = MakeMail("INBOX", 3);
  unended.text += "and no line end";
  SourceServer source;
  source.AddAccount("anna", "secret",
                    {MakeMail("INBOX", 1), empty, unended, MakeMail("Sent", 4, "S")});
  MakeTask(Settings("task"));

  // Each run tries it again, and none is complete while it is missing.
  for (const int run : {1, 2}) {
    RunToEnd("task", kStatusEndedWithErrors);
    EXPECT_THAT(MailOf("alice"),
                ElementsAre(MakeMail("INBOX", 1), unended, MakeMail("Sent", 4, "S")));
    EXPECT_THAT(
        TaskLog("task", LOG_ERR),
        AllOf(SizeIs(run), Each(AllOf(StartsWith("anna->alice: The message with UID "),
                                      HasSubstr("folder \"INBOX\""), HasSubstr("zero byte")))));
    EXPECT_THAT(Pairs(Progress("task").error), ElementsAre("anna->alice"));
  }
}

TEST_F(Import, MessageArrivesAsTheSourceServedItOrTheLogSaysWhatChanged) {
  Mail bare = MakeMail("INBOX", 1);
  bare.text += "a lone\rcarriage return\n";
  Mail ending = MakeMail("Sent", 2);
  ending.text += "and one at the end\r";
  SourceServer source;
  source.AddAccount("anna", "secret", {bare, ending, MakeMail("INBOX", 3)});
  MakeTask(Settings("task"));
  RunToEnd("task");
  // The package's server does not keep the last byte when it is a lone CR.
  ending.text.pop_back();
  EXPECT_THAT(MailOf("alice"), ElementsAre(bare, MakeMail("INBOX", 3), ending));
  EXPECT_THAT(TaskLog("task", LOG_WARNING),
              ElementsAre(AllOf(StartsWith("anna->alice: The message with UID "),
                                HasSubstr("folder \"Sent\""), HasSubstr("lone carriage return"))));
}

TEST_F(Import, FolderWithALongNameArrivesOnEveryRun) {
  // Longer than a file name may be with a suffix, as the import's records of a folder have.
  const std::string longest(250, 'L');
  SourceServer source;
  source.AddAccount("anna", "secret", {MakeMail("INBOX", 1), MakeMail(longest, 2)});
  MakeTask(Settings("task"));
  RunToEnd("task");
  EXPECT_EQ(MailOf("alice"), source.MailOf("anna"));

  source.Deliver("anna", {MakeMail(longest, 3, "S")});
  RunToEnd("task");
  EXPECT_EQ(MailOf("alice"), source.MailOf("anna"));
}

TEST_F(Import, ImportKilledBetweenTheServersAnswerAndItsRecordLeavesNoDuplicate) {
  const std::vector<Mail> mail = SeenInInbox(100);
  SourceServer source;
  source.AddAccount("anna", "secret", mail);
  MakeTask(Settings("task"));
  // Once /tmp/halt exists, the saving thread waits on it as soon as the server has saved a
  // message: a refusal, which a busy server may give, is no such moment. It leaves the answer in
  // /tmp/halted. /tmp/halt is a pipe that the test opens for writing once the thread has opened it
  // for reading, and never writes to: the thread cannot go on to record the message, whatever the
  // other threads do, until the process is killed.
  AppendFile("/usr/lib/python3/dist-packages/imaplib2.py", R"(
def _append_and_halt(self, *arguments, _append=IMAP4.append, **options):
    answer = _append(self, *arguments, **options)
    if os.path.exists('/tmp/halt') and answer[0] == 'OK':
        with open('/tmp/halted', 'w') as file:
            file.write(repr(answer))
        with open('/tmp/halt', 'rb') as halt:
            halt.read()
    return answer
IMAP4.append = _append_and_halt
)");
  // A message that has arrived is in new/ until a session has seen it, or in cur/.
  const std::string inbox = "/var/spool/mail/@local/1026/1026/Maildir/";
  const auto arrived = [&] {
    size_t count = 0;
    for (const char* part : {"new", "cur"}) {
      if (Exists(inbox + part)) count += ListDirectory(inbox + part).size();
    }
    return count;
  };
  const std::string maps =
      kTasks + "task/offlineimap_data/Repository-local-alice/UIDMapping/*/INBOX";

  ASSERT_EQ(Start("task"), 0);
  ASSERT_TRUE(Eventually([&] { return arrived() > 0; }, 60s));
  MustRun({"mkfifo", "/tmp/halt"});
  int halt = -1;
  ASSERT_TRUE(Eventually([&] { return (halt = open("/tmp/halt", O_WRONLY | O_NONBLOCK)) >= 0; }));
  const pid_t pid = std::stoi(ReadFile(kTasks + "task/offlineimap_data/pid"));
  // The message that it has just saved is not in its record of copied messages.
  ASSERT_EQ(std::stoul(MustShell("cat " + maps + " 2>/dev/null | wc -l")) + 1, arrived())
      << ReadFile("/tmp/halted") << "\n"
      << Shell("cat " + maps + "; ls -l " + inbox + "new " + inbox + "cur").out;
  ASSERT_THAT(arrived(), Lt(mail.size()));
  kill(pid, SIGKILL);
  AwaitIdle("task");
  close(halt);
  Remove("/tmp/halt");
  // What a crash leaves that cuts the record short as it is written.
  MustShell("for map in " + maps + "; do printf 12 >>\"$map\"; done");

  RunToEnd("task");
  EXPECT_EQ(MailOf("alice"), source.MailOf("anna"));
}

TEST_F(Import, SecondTaskIntoTheSameAccountIsRefusedWhileTheFirstRuns) {
  const std::vector<Mail> mail = SeenInInbox(20);
  SourceServer source;
  source.AddAccount("anna", "secret", mail);
  MakeTask(Settings("three"), {{"anna", "secret", "carol"}});
  MakeTask(Settings("four"), {{"ben", "secret", "bob"}, {"anna", "secret", "carol"}});
  MakeTask(Settings("five"), {{"anna", "secret", "alice"}});
  {
    // Each start sees the other's import run, and none can end.
    const FrozenSource frozen(source);
    Job three([] { return Start("three"); });
    Job four([] { return Start("four"); });
    EXPECT_THAT((std::vector<int>{three.Wait(), four.Wait()}),
                UnorderedElementsAre(0, MigrationMgr::kDestinationTaken));
    EXPECT_EQ(Start("five"), 0);
  }
  for (const char* name : {"three", "four", "five"}) AwaitIdle(name);
  EXPECT_EQ(MailOf("carol"), source.MailOf("anna"));
  EXPECT_EQ(MailOf("alice"), source.MailOf("anna"));
}

TEST_F(Import, SourceAccountWithAnArrowIsRefusedAndSharesNoPairName) {
  SourceServer source;
  source.AddAccount("anna", "secret", {MakeMail("INBOX", 1)});
  MakeTask(Settings("task"), {{"anna", "secret", "alice"}});
  const std::list<UserInfo> arrowed = {{"anna->x", "secret", "alice"}, {"anna", "secret", "bob"}};
  EXPECT_EQ(MigrationTask("task").saveUser(arrowed), -1);
  EXPECT_THAT(Pairs(AsPackage([] {
                std::list<UserInfo> users;
                EXPECT_EQ(MigrationTask("task").loadUser(users, ""), 0);
                return users;
              })),
              ElementsAre("anna->alice"));

  // A list of an earlier release: "anna->x" into "alice" and "anna" into "x->alice" share a name.
  AsPackage([] {
    WriteFile(kTasks + "task/user_list",
              R"([{"src_acnt": "anna->x", "src_passwd": "", "dest_acnt": "alice"},
                  {"src_acnt": "anna", "src_passwd": "", "dest_acnt": "x->alice"}])");
  });
  RunToEnd("task", kStatusEndedWithErrors);
  EXPECT_THAT(TaskLog("task", LOG_ERR),
              Contains("anna->x->alice: The source account's name holds \"->\", which ends it in "
                       "the name of a pair"));
}

TEST(Configuration, LineEndInASettingAddsNoOption) {
  MakeOneNodeCluster();
  for (const std::string line_end : {"\r", "\n"}) {
    GeneralSetting general = Settings("task");
    general.server.addr += line_end + "preauthtunnel = touch /tmp/injected";
    MakeTask(general);
    EXPECT_THAT(TestLogins("task"), ElementsAre(Pair("anna->alice", kCheckLoginFailed)));
    ASSERT_FALSE(Exists("/tmp/injected"));
  }
}

TEST(Dovecot, LetsAnAccountInByItsOwnPasswordOnly) {
  AddUser({.name = "dave", .password = MustRun({"openssl", "passwd", "-6", "secret"})});
  StartDovecot();
  const auto log_in = [](const char* password) {
    return RunProgram({kTarget + "/bin/doveadm", "auth", "login", "dave", password});
  };
  EXPECT_THAT(log_in("secret"),
              FieldsAre(0, HasSubstr("home=/var/spool/mail/@local/3000/3000"), _));
  EXPECT_NE(log_in("guessed").status, 0);
}

TEST(ConnectionTest, TellsWhetherAnImapServerAnswersAndLeavesNothingBehind) {
  const SourceServer source;
  const std::vector<std::string> before = ListDirectory("/tmp/orvexa_server");
  const auto test = [](const std::string& host, int port, bool ssl, bool verify) {
    std::string result;
    EXPECT_EQ(MigrationTask::connTest(result, host, port, ssl, verify), 0);
    return result;
  };
  EXPECT_EQ(test(SourceServer::kHost, 9, false, false), "failure");
  EXPECT_EQ(test("-no such\nhost%", SourceServer::kPort, false, false), "failure");
  EXPECT_EQ(test(SourceServer::kHost, SourceServer::kPort, true, false), "failure");
  EXPECT_EQ(test(SourceServer::kHost, SourceServer::kTlsPort, true, false), "success");
  EXPECT_EQ(test(SourceServer::kHost, SourceServer::kTlsPort, true, true), "failure");
  AppendFile("/etc/ssl/certs/ca-certificates.crt", ReadFile(SourceServer::kCertificate));
  EXPECT_EQ(test(SourceServer::kHost, SourceServer::kTlsPort, true, true), "success");
  EXPECT_EQ(test("localhost", SourceServer::kTlsPort, true, true), "failure");

  const FakeProgram silent(kImportProgram);
  std::string result;
  EXPECT_EQ(MigrationTask::connTest(result, SourceServer::kHost, 143, false, false), -1);
  EXPECT_EQ(result, "unknown");
  EXPECT_EQ(ListDirectory("/tmp/orvexa_server"), before);
}

}  // namespace
