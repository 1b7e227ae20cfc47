// Master users, failed starts and stops, schedules, renaming and deleting.

#include <zarvtarnwell/platform/os/json.h>
#include <zarvtarnwell/platform/os/scheduler.h>
#include <zarvtarnwell/platform/os/subprocess.h>

#include "migration/fixture.h"

namespace {

// Dovecot's "reload" returns before it has happened.
#define EXPECT_SOON(condition) EXPECT_TRUE(Eventually([&] { return condition; }))

struct MasterUser {
  explicit MasterUser(const std::string& task) {
    EXPECT_EQ(AsPackage([&] { return MigrationMgr::enableMasterUser(task, account, password); }),
              0);
  }
  bool CanLogIn() const { return MasterCanLogIn(account, password, "alice"); }

  std::string account;
  std::string password;
};

std::vector<ZARVSchedTask> Schedules() {
  std::vector<ZARVSchedTask> tasks;
  EXPECT_EQ(ZARVSchedTaskListGet(tasks, [](const ZARVSchedTask&) { return true; }), 0);
  return tasks;
}

std::vector<std::string> ScheduleNames() {
  std::vector<std::string> names;
  for (const ZARVSchedTask& task : Schedules()) names.push_back(task.name);
  return names;
}

constexpr int64_t kFuture = 4102495380;  // 2100-01-01 14:03 UTC
// Starts and stops of tasks take turns under this lock.
constexpr char kControlLock[] = "/var/lock/orvexa_server/zarv_migration_control_lock";

GeneralSetting Scheduled(const std::string& name) {
  GeneralSetting general = Settings(name);
  general.enable_schedule_task = true;
  general.schedule_start_time = kFuture;
  return general;
}

TEST(MasterUsers, EachTaskHasItsOwnUntilItStops) {
  MakeOneNodeCluster();
  WriteFile(kDovecotDir + "/local.conf",
            "auth_failure_delay = 0\nservice anvil {\n unix_listener anvil-auth-penalty {\n mode = "
            "0\n }\n}\n");
  StartDovecot();
  const FakeProgram doveadm("/usr/bin/doveadm", R"(exec "$REAL" "$@")");
  MakeTask(Settings("abc"));
  MakeTask(Settings("second"));

  const MasterUser first("abc");
  EXPECT_EQ(first.account, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_THAT(first.password, MatchesRegex("[0-9A-Za-z]{20}"));
  EXPECT_THAT(doveadm.Calls(), AllOf(Not(IsEmpty()), Each(Not(Contains(first.password)))));
  EXPECT_THAT(ReadFile(kMasterUsers), EndsWith("::::::allow_nets=127.0.0.1/32,::1/128\n"));
  EXPECT_EQ(OwnerOf(kMasterUsers), "root:root");
  EXPECT_EQ(OwnerOf(kMasterInclude), "root:root");
  EXPECT_SOON(first.CanLogIn());
  EXPECT_FALSE(MasterCanLogIn(first.account, "guessed", "alice"));
  PoseAsRunning("abc");

  // No further reload, which would throw the running import out.
  const size_t calls = doveadm.Calls().size();
  const MasterUser second("second");
  EXPECT_NE(second.password, first.password);
  PoseAsRunning("second");
  EXPECT_SOON(second.CanLogIn());
  EXPECT_EQ(Stop("abc"), 0);
  EXPECT_SOON(!first.CanLogIn());
  EXPECT_TRUE(second.CanLogIn());
  EXPECT_THAT(doveadm.Calls(), SizeIs(calls + 1));

  EXPECT_EQ(Stop("second"), 0);
  EXPECT_SOON(!second.CanLogIn());
  EXPECT_FALSE(Exists(kMasterUsers));
  EXPECT_EQ(ReadFile(kMasterInclude), "");
}

TEST(MasterUsers, FailedHashKeepsTheFile) {
  WriteFile(kMasterUsers, "other:hash");
  std::string account, password;
  for (const char* script : {"cat >/dev/null", "cat >/dev/null; echo '{SHA512-CRYPT}x'; exit 1"}) {
    const FakeProgram doveadm(kTarget + "/bin/doveadm", script);
    EXPECT_EQ(MigrationMgr::enableMasterUser("task", account, password), -1);
  }
  EXPECT_TRUE(Logged("failed to get salted password"));
  EXPECT_EQ(ReadFile(kMasterUsers), "other:hash");
  EXPECT_THAT(ListDirectory(kDovecotDir + "/conf.d"), ElementsAre("master-users"));
}

// Dovecot runs as root. What the package user writes, or what a push writes into the package's
// directories, must not become its configuration.
TEST(MasterUsers, DovecotObeysNothingThatThePackageUserWrote) {
  MakeOneNodeCluster();
  WriteFile("/srv/as-root",
            "#!/bin/sh\nid -u >>/tmp/ran-as\nexec /usr/lib/dovecot/config \"$@\"\n");
  MustShell("chmod 755 /srv/as-root");
  const std::string obeyed = "service config {\n  executable = /srv/as-root\n}\n";
  // Everything under target/etc is the package user's to change, the installed template included.
  MustRun({"setpriv", "--reuid=Orvexa-Server", "--regid=Orvexa-Server", "--clear-groups", "bash",
           "-ec", R"(
             cd /var/packages/Orvexa-Server/target/etc
             mkdir -p dovecot/conf.d template
             mv template template.old && mkdir template && cp -r template.old/. template
             for file in dovecot/local.conf dovecot/conf.d/auth-master.conf.ext \
                 template/auth-master.template; do
               printf %s "$0" >$file
             done)",
           obeyed});
  StartDovecot();
  MakeTask(Settings("abc"));
  const MasterUser master("abc");
  EXPECT_SOON(master.CanLogIn());
  EXPECT_FALSE(Exists("/tmp/ran-as"));
  EXPECT_THAT(ReadFile(kMasterInclude), Not(HasSubstr("/srv/as-root")));
  EXPECT_EQ(MustRun({"stat", "-c", "%U %a", kDovecotDir, kDovecotDir + "/conf.d"}),
            "root 755\nroot 755");
}

TEST(MasterUsers, AnyFailureToRemoveOneSwitchesAllOff) {
  const FakeProgram dovecot(kTarget + "/sbin/dovecot");
  MakeTask(Settings("running"));
  PoseAsRunning("running");
  for (const std::string& obstacle :
       {std::string("/var/lock/orvexa_server/zarv_migration_master_user_lock"),
        std::string("/var/lock/orvexa_server/zarv_migration_reload_dovecot_lock"),
        kTasks + "damaged/config"}) {
    WriteFile(kMasterInclude, "on");
    Remove(obstacle);
    MakeDirectory(obstacle);
    EXPECT_EQ(MigrationMgr::disableMasterUser("task"), -1) << obstacle;
    EXPECT_EQ(ReadFile(kMasterInclude), "") << obstacle;
    Remove(obstacle);
  }
  EXPECT_THAT(dovecot.Calls(), AllOf(SizeIs(3), Each(ElementsAre("reload"))));
}

TEST(Control, RefusedOrFailedStartLeavesNoMasterUser) {
  MakeOneNodeCluster();
  GeneralSetting general = Settings("task");
  MakeTask(general, {});
  EXPECT_EQ(Start("task"), 3);
  general.server.type = kServerGoogleWorkspace;
  MakeTask(general);
  EXPECT_EQ(Start("task"), 4);
  EXPECT_FALSE(Exists(kMasterUsers));

  WriteFile("/var/packages/Lunaveil/enabled", "");
  const auto expect_failure = [](const std::string& message) {
    ClearLog();
    EXPECT_EQ(Start("task"), -1);
    EXPECT_TRUE(Logged(message)) << message;
    EXPECT_FALSE(Exists(kMasterUsers));
    EXPECT_EQ(ReadFile(kMasterInclude), "");
  };
  expect_failure("failed to reload dovecot");
  StartDovecot();
  {
    const FakeProgram dying(kGenerator, "exec <&-; exit 1");
    expect_failure("failed to generate generate config of offlineimap");
    EXPECT_EQ(MigrationTask("task").userTest(), -1);
  }
  Remove(kImportProgram);
  expect_failure("failed to start task [task]");
}

// A task has its master user some time before it counts as running.
TEST(Control, StartUnderWayKeepsItsMasterUserThroughAStopAndASecondStart) {
  MakeOneNodeCluster();
  const FakeProgram dovecot(kTarget + "/sbin/dovecot");
  const FakeProgram generator(kGenerator, "cat; until [[ -e /tmp/go ]]; do sleep 0.05; done");
  const FakeProgram program(kImportProgram, R"(cd "${2%/*}"; mkdir -p offlineimap_data
      echo $$ >new; mv new offlineimap_data/pid; sleep 600 & wait)");
  MakeTask(Settings("ending"));
  // Into another account: none may be imported into by two tasks at once.
  MakeTask(Settings("starting"), {{"anna", "secret", "bob"}});
  const MasterUser ending("ending");
  PoseAsRunning("ending");

  Job start([] { return Start("starting"); });
  ASSERT_TRUE(Eventually([&] { return !generator.Calls().empty(); }));
  const std::string both = ReadFile(kMasterUsers);
  Job stop([] { return Stop("ending"); });
  Job second_start([] { return Start("starting"); });
  // Each of them has either come to wait for its turn, with the turn's lock open, or has done all
  // that it does: only then has a stop that did not wait had its chance to remove the file.
  ASSERT_TRUE(Eventually([&] {
    const int waiting = int{stop.Running()} + int{second_start.Running()};
    return ProcessesWithOpen(kControlLock) >= 1 + waiting;
  }));
  EXPECT_TRUE(Exists(kMasterUsers));
  WriteFile("/tmp/go", "");

  EXPECT_EQ(start.Wait(), 0);
  EXPECT_EQ(stop.Wait(), 0);
  EXPECT_EQ(second_start.Wait(), kTaskImporting);
  EXPECT_EQ(ReadFile(kMasterUsers), both.substr(both.find('\n') + 1));
  EXPECT_NE(ReadFile(kMasterInclude), "");
}

// Root's waiter runs before the import does: its master user is wanted even before the import has
// written its pid file, whoever lists, stops or starts tasks meanwhile.
TEST(Control, ImportThatHasNotBegunKeepsItsMasterUser) {
  MakeOneNodeCluster();
  const FakeProgram dovecot(kTarget + "/sbin/dovecot");
  const FakeProgram generator(kGenerator, "cat >/dev/null");
  const FakeProgram program(kImportProgram, R"(cd "${2%/*}"; mkdir -p offlineimap_data
      until [[ -e /tmp/go ]]; do sleep 0.05; done
      echo $$ >new; mv new offlineimap_data/pid; sleep 600 & wait)");
  MakeTask(Settings("task"));
  MakeTask(Settings("other"), {});

  ASSERT_EQ(Start("task"), 0);
  ASSERT_EQ(MigrationTask::isTaskRunning("task"), kTaskIdle);
  const std::string master_users = ReadFile(kMasterUsers);
  std::list<std::string> names;
  EXPECT_EQ(AsPackage([&] { return MigrationMgr::listAllTask(names, ""); }), 0);
  EXPECT_EQ(Stop("other"), 0);
  EXPECT_EQ(Start("other"), MigrationMgr::kNoUsers);
  EXPECT_EQ(ReadFile(kMasterUsers), master_users);

  WriteFile("/tmp/go", "");
  ASSERT_TRUE(Eventually([] { return MigrationTask::isTaskRunning("task") == kTaskImporting; }));
  EXPECT_EQ(Stop("task"), 0);
  EXPECT_FALSE(Exists(kMasterUsers));
}

TEST(Control, ProgramsAreRunWithTheirArguments) {
  MakeTask(Settings("task"));
  const FakeProgram generator(kGenerator, "cat >/tmp/input");
  const FakeProgram program(kImportProgram, R"(data=${2%/*}/offlineimap_data; mkdir -p "$data"
                                               touch "$data/login_test")");
  ASSERT_EQ(MigrationTask("task").userTest(), 0);
  EXPECT_EQ(ReadFile("/tmp/input"), "user\nvmkelqut\n");
  EXPECT_THAT(generator.Calls(), ElementsAre(ElementsAre("task")));
  EXPECT_THAT(program.Calls(),
              ElementsAre(ElementsAre("-c", kTasks + "task/offlineimap.conf", "-u", "zarvellui",
                                      "--preliminary-test", "login-test", "-1")));
}

// The package user writes the pid file, and the caller's real user id is root's: a stop would have
// the right to signal any root daemon that the file named.
TEST(Control, StopSignalsNothingButTheTasksOwnImport) {
  MakeTask(Settings("task"));
  const std::string config = kTasks + "task/offlineimap.conf";
  const std::string wait =
      "echo $$ >/tmp/victim.new; mv /tmp/victim.new /tmp/victim; while :; do sleep 60 & wait; done";
  const struct {
    const char* who;
    zarvtarnwell::Argv command;
  } victims[] = {
      {"a root daemon", {"/bin/bash", "-c", wait}},
      {"root, with the task's command line",
       {"/bin/bash", "-c", wait, kImportProgram, "-c", config}},
      {"another task's import",
       {"/usr/bin/setpriv", "--reuid=Orvexa-Server", "--regid=Orvexa-Server", "--clear-groups",
        "/bin/bash", "-c", wait, kImportProgram, "-c", kTasks + "other/offlineimap.conf"}},
  };
  for (const auto& [who, command] : victims) {
    Remove("/tmp/victim");
    const auto victim = zarvtarnwell::Subprocess::Start(command, {});
    ASSERT_TRUE(Eventually([] { return Exists("/tmp/victim"); })) << who;
    MustRun({"setpriv", "--reuid=Orvexa-Server", "--regid=Orvexa-Server", "--clear-groups", "bash",
             "-c", R"(mkdir -p "$0" && cp /tmp/victim "$0/pid")",
             kTasks + "task/offlineimap_data"});

    EXPECT_EQ(MigrationTask::isTaskRunning("task"), kTaskIdle) << who;
    EXPECT_EQ(Stop("task"), 0) << who;
    kill(std::stoi(ReadFile("/tmp/victim")), SIGKILL);  // what the stop would have signalled
    EXPECT_EQ(victim->Wait(), 128 + SIGKILL) << who << " was signalled";
  }
}

// Takes the 35 seconds that a stop waits.
TEST(Control, ImportThatWillNotStopIsAFailureAfterTheCleanUp) {
  const FakeProgram dovecot(kTarget + "/sbin/dovecot");
  MakeTask(Settings("stubborn"));
  const MasterUser master("stubborn");
  PoseAsRunning("stubborn", "-1", "trap 'echo TERM >>/tmp/signals' TERM");

  EXPECT_EQ(AsPackage(MigrationMgr::stopAllTask), -1);
  EXPECT_TRUE(Logged("failed to stop migration task [stubborn]"));
  EXPECT_EQ(ReadFile("/tmp/signals"), "TERM\nTERM\nTERM\nTERM\n");
  EXPECT_FALSE(Exists(kMasterUsers));
  EXPECT_EQ(ReadFile(kMasterInclude), "");
}

TEST(Schedules, EachTaskHasOneAndOthersAreLeftAlone) {
  ZARVSchedTask foreign;
  foreign.app = "Another.App";
  foreign.name = "MailMigration.foreign";
  foreign.once = true;
  ASSERT_EQ(ZARVSchedTaskSave(foreign), 0);

  const AsPackageUser as_package;
  ASSERT_EQ(MigrationMgr::addMigrationSchedule("a b'", kFuture + 3600), 0);
  ASSERT_EQ(MigrationMgr::addMigrationSchedule("a b'", kFuture), 0);
  ASSERT_THAT(Schedules(), SizeIs(2));
  const ZARVSchedTask task = Schedules()[1];
  EXPECT_EQ(task.app, "ZARV.VNQ.OrvexaServer.Instance");
  EXPECT_EQ(task.command, kTarget + "/bin/zarv_migration_task_util start a\\ b\\'");
  EXPECT_THAT(
      std::tie(task.start_year, task.start_month, task.start_day, task.run_hour, task.run_minute),
      FieldsAre(2100, 1, 1, 14, 3));

  ASSERT_EQ(MigrationMgr::addMigrationSchedule("a", kFuture), 0);
  EXPECT_EQ(MigrationMgr::addMigrationSchedule("", kFuture), -1);
  EXPECT_EQ(MigrationMgr::removeMigrationSchedule("a"), 0);
  EXPECT_THAT(ScheduleNames(), ElementsAre(foreign.name, "MailMigration.a b'"));
  EXPECT_EQ(MigrationMgr::removeMigrationSchedule(""), 0);
  EXPECT_THAT(ScheduleNames(), ElementsAre(foreign.name));
}

time_t Utc(const char* text) {
  tm fields = {};
  strptime(text, "%F %R", &fields);
  return timegm(&fields);
}

// When the waiting program will start the task.
std::optional<int64_t> Due(const ZARVSchedTask& task) {
  const auto json =
      zarvtarnwell::ReadJsonFile("/usr/zarv/etc/scheduler/" + std::to_string(task.id) + ".json");
  return json ? zarvtarnwell::JsonInt64(*json, "due") : std::nullopt;
}

TEST(Schedules, StartInTheRepeatedHourIsTheFirstAndInTheSkippedOneIsTheJump) {
  // In 2100 the clock goes on to summer time on 28 March and back on 31 October.
  setenv("TZ", "Europe/Berlin", 1);
  const struct {
    int month, day, hour, minute;
    const char* due;  // UTC
  } cases[] = {
      {3, 28, 1, 59, "2100-03-28 00:59"}, {3, 28, 2, 0, "2100-03-28 01:00"},
      {3, 28, 2, 30, "2100-03-28 01:00"}, {3, 28, 3, 0, "2100-03-28 01:00"},
      {10, 31, 2, 0, "2100-10-31 00:00"}, {10, 31, 2, 30, "2100-10-31 00:30"},
      {10, 31, 3, 0, "2100-10-31 02:00"}, {12, 24, 18, 0, "2100-12-24 17:00"},
  };
  for (const auto& c : cases) {
    ZARVSchedTask task;
    task.enabled = task.once = true;
    task.start_year = 2100;
    task.start_month = c.month;
    task.start_day = c.day;
    task.run_hour = c.hour;
    task.run_minute = c.minute;
    ASSERT_EQ(ZARVSchedTaskSave(task), 0);
    EXPECT_EQ(Due(task), Utc(c.due)) << c.month << "/" << c.day << " " << c.hour << ":" << c.minute;
  }

  // A start chosen as an instant in the first of the two hours keeps it.
  ASSERT_EQ(AsPackage([] {
              return MigrationMgr::addMigrationSchedule("autumn", Utc("2100-10-31 00:30"));
            }),
            0);
  for (const ZARVSchedTask& task : Schedules()) {
    if (task.name == "MailMigration.autumn") {
      EXPECT_EQ(Due(task), Utc("2100-10-31 00:30"));
    }
  }
  EXPECT_THAT(ScheduleNames(), Contains("MailMigration.autumn"));
}

TEST(Schedules, MissedStartIsMadeUpOnceAfterARebootAndAPastOneNever) {
  const Node node;
  node.Run([] {
    ASSERT_EQ(MigrationMgr::addMigrationSchedule("missed", kFuture), 0);
    ASSERT_EQ(MigrationMgr::addMigrationSchedule("past", time(nullptr) - 120), 0);
    ASSERT_EQ(MigrationMgr::addMigrationSchedule("future", kFuture), 0);
  });
  node.Reboot();
  node.Run([] {
    // The time passes while the host is off.
    MustShell("sed -i 's/" + std::to_string(kFuture) + "/1/' /usr/zarv/etc/scheduler/1.json");
    const FakeProgram utility(kTarget + "/bin/zarv_migration_task_util");
    StartDovecot();
    EXPECT_SOON(!utility.Calls().empty());
    EXPECT_SOON(Shell("flock -n /run/zarvscheduler/waiter.lock true").status != 0);
    // What the catch-up started has been started by now; once it has ended too, a task that it
    // should have left alone has had its chance to call.
    EXPECT_SOON(RunProgram({"pgrep", "-f", "setpriv|zarv_migration_task_util"}).status == 1);
    MustRun({"/usr/zarv/sbin/zarvscheduler"});
    EXPECT_THAT(utility.Calls(), ElementsAre(ElementsAre("start", "missed")));
    EXPECT_THAT(MustShell("grep -l '\"due\"' /usr/zarv/etc/scheduler/*"),
                "/usr/zarv/etc/scheduler/3.json");
  });
}

TEST(Manager, MovedTaskKeepsItsSettingsAndSchedule) {
  const AsPackageUser as_package;
  GeneralSetting general = Scheduled("old");
  general.server.master_passwd = "secret";
  MakeTask(general);
  MakeTask(Settings("taken"));
  EXPECT_EQ(MigrationMgr::moveTask("old", "taken"), 3);
  EXPECT_EQ(MigrationMgr::moveTask("absent", "new"), 0);
  EXPECT_EQ(MigrationMgr::moveTask("old", "../new"), -1);
  WriteFile(kTasks + "file", "");
  EXPECT_EQ(MigrationMgr::moveTask("old", "file"), -1);
  EXPECT_TRUE(Logged("failed to rename [old] to [file]"));
  EXPECT_THAT(ScheduleNames(), ElementsAre("MailMigration.old"));

  ASSERT_EQ(MigrationMgr::moveTask("old", "new"), 0);
  EXPECT_THAT(ListDirectory(kTasks), ElementsAre("file", "new", "taken"));
  EXPECT_THAT(ScheduleNames(), ElementsAre("MailMigration.new"));
  ASSERT_EQ(MigrationTask("new").loadGeneral(general), 0);
  EXPECT_EQ(general.task_name, "new");
  EXPECT_EQ(general.server.master_passwd, "secret");
}

TEST(Manager, OnlyAnIdleTaskIsMovedOrDeleted) {
  for (const char* name : {"idle", "importing", "testing"}) MakeTask(Scheduled(name));
  PoseAsRunning("importing");
  PoseAsRunning("testing", "--preliminary-test");
  const FakeProgram service("/usr/sbin/service", "exit 1");

  const AsPackageUser as_package;
  EXPECT_EQ(MigrationMgr::moveTask("importing", "new"), 1);
  EXPECT_EQ(MigrationMgr::moveTask("testing", "new"), 2);
  EXPECT_EQ(MigrationMgr::deleteTask("importing"), 1);
  EXPECT_EQ(MigrationMgr::deleteTask("testing"), 2);
  EXPECT_EQ(MigrationMgr::deleteTask("absent"), 0);
  EXPECT_EQ(MigrationMgr::deleteTask("idle"), 0);
  EXPECT_THAT(ListDirectory(kTasks), ElementsAre("importing", "testing"));
  EXPECT_THAT(ScheduleNames(), ElementsAre("MailMigration.importing", "MailMigration.testing"));
  EXPECT_THAT(service.Calls(), ElementsAre(ElementsAre("syslog-ng", "reload")));
  EXPECT_TRUE(Logged("failed to reload syslog-ng"));
}

}  // namespace
