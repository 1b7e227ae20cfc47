// A task's settings, accounts, status and log.

#include <zarvtarnwell/migration/password.h>
#include <zarvtarnwell/platform/os/cipher.h>
#include <zarvtarnwell/platform/os/json.h>

#include "migration/fixture.h"

namespace {

using zarvtarnwell::ParseJson;

const std::string kConfig = kTasks + "task/config";
const std::string kUserList = kTasks + "task/user_list";
const std::string kData = kTasks + "task/offlineimap_data/";

TEST(TaskName, NothingThatCouldLeaveItsDirectoryOrPassForAnOption) {
  for (const char* name : {"...", "a.b", "a b-", "\xC3\xBC"}) {
    EXPECT_EQ(MigrationTask::checkTaskName(name), 0) << name;
  }
  WriteFile(kTasks + "../config", R"({"filter_setting":{}})");
  for (const char* name : {"", ".", "..", "a/b", "a\\b", "a:b", "a\"b", "-c", "a\nb"}) {
    SCOPED_TRACE(name);
    MigrationTask task(name);
    FilterSetting filter;
    EXPECT_EQ(task.saveGeneral(Settings(name)), -1);
    EXPECT_EQ(task.saveUser({}), -1);
    EXPECT_EQ(task.loadFilter(filter), -1);
    EXPECT_EQ(task.getTaskLogNum(-1, "", false), -1);
    EXPECT_EQ(MigrationMgr::deleteTask(name), -1);
  }
  EXPECT_THAT(ListDirectory(kTasks), IsEmpty());
  EXPECT_FALSE(Exists(kTasks + "../task_log.db"));
}

TEST(Password, IsSaltedAndOpensOnlyForThePackageUser) {
  char stored[1024], again[1024], plain[1024] = "";
  ASSERT_EQ(migrationEncrypt("secret", stored, sizeof stored), stored);
  ASSERT_EQ(migrationEncrypt("secret", again, sizeof again), again);
  EXPECT_STRNE(stored, again);
  EXPECT_THAT(WLIBCCryptSzDecrypt(stored, 1024).value_or(""),
              MatchesRegex(MustShell("cat /usr/zarv/etc/serial_number") + "[0-9]{10}secret"));
  EXPECT_EQ(migrationEncrypt(std::string(1000, 'x').c_str(), again, sizeof again), nullptr);

  EXPECT_EQ(migrationDecrypt(stored, plain, sizeof plain), nullptr);
  EXPECT_TRUE(Logged("You must call this function with identity \"Orvexa-Server\""));
  const AsPackageUser as_package;
  EXPECT_EQ(migrationDecrypt(stored, plain, 6), nullptr);
  EXPECT_EQ(migrationDecrypt(WLIBCCryptSzEncrypt("short", 1024)->c_str(), plain, 1024), nullptr);
  EXPECT_STREQ(migrationDecrypt(stored, plain, 7), "secret");
}

TEST(Settings, AreStoredUnderTheirKeysAndReadBack) {
  constexpr int64_t kYear2100 = 4102444800;
  const GeneralSetting general = {"task",
                                  2,
                                  3,
                                  false,
                                  kYear2100,
                                  {"host", "INBOX", "boss", "", 993, true, false, true, false,
                                   kServerYahoo, Json::objectValue, ""}};
  const FilterSetting filter = {true,  false,     true,          false, true,       false, true,
                                false, kYear2100, kYear2100 + 1, 5,     {"b", "a"}, {"c"}};
  const NotificationSetting notification = {{true, false, true, false, true, "e@x"},
                                            {false, true, false, true, false, "s@x"}};
  const auto save = [](const std::string& name, const auto& general, const auto& filter,
                       const auto& notification) {
    MigrationTask task(name);
    EXPECT_EQ(task.saveKeyword(filter, false), 0);
    EXPECT_EQ(task.saveFilter(filter), 0);
    EXPECT_EQ(task.saveKeyword(filter, true), 0);
    EXPECT_EQ(task.saveNotification(notification), 0);
    EXPECT_EQ(task.saveGeneral(general), 0);
  };
  const auto expected = ParseJson(R"({
    "task_name": "task", "max_ccrt_user": 2, "max_ccrt_conn": 3, "enable_schedule_task": false,
    "schedule_start_time": 4102444800,
    "server_setting": {"type": 4, "addr": "host", "port": 993, "use_ssl": true,
      "verify_ssl_cert": false, "enable_master_user": false, "enable_imap_path_prefix": true,
      "master_acnt": "boss", "imap_path_prefix": "INBOX"},
    "filter_setting": {"enable_start_time": true, "start_time": 4102444800,
      "enable_end_time": false, "end_time": 4102444801, "ignore_trash": true, "ignore_junk": false,
      "enable_size_limit": true, "size_limit": 5, "skip_archived_mail": false,
      "enable_folder_name_filter": false, "is_blacklist": true, "keyword_list": ["a", "b"],
      "exception_list": ["c"]},
    "error_notify": {"enable_notify": true, "is_to_src": false, "is_to_dest": true,
      "is_to_addr": false, "addr": "e@x", "is_to_nqm": true},
    "success_notify": {"enable_notify": false, "is_to_src": true, "is_to_dest": false,
      "is_to_addr": true, "addr": "s@x", "is_to_nqm": false}})");
  save("task", general, filter, notification);
  EXPECT_EQ(ParseJson(ReadFile(kConfig)), expected);
  EXPECT_EQ(OwnerOf(kConfig), "Orvexa-Server:Orvexa-Server");
  EXPECT_EQ(ModeOf(kConfig), 0600);

  GeneralSetting read_general;
  FilterSetting read_filter;
  NotificationSetting read_notification;
  MigrationTask task("task");
  ASSERT_EQ(task.loadGeneral(read_general), 0);
  ASSERT_EQ(task.loadKeyword(read_filter, false), 0);
  ASSERT_EQ(task.loadFilter(read_filter), 0);
  ASSERT_EQ(task.loadKeyword(read_filter, true), 0);
  ASSERT_EQ(task.loadNotification(read_notification), 0);
  Remove(kTasks + "task");
  save("task", read_general, read_filter, read_notification);
  EXPECT_EQ(ParseJson(ReadFile(kConfig)), expected);
}

TEST(Settings, MissingAndMistypedValuesReadAsDefaults) {
  GeneralSetting general;
  FilterSetting filter;
  ASSERT_EQ(MigrationTask("task").loadGeneral(general), 0);
  EXPECT_THAT(std::tie(general.max_ccrt_user, general.max_ccrt_conn, general.server.port,
                       general.server.verify_ssl_cert),
              FieldsAre(4, 0, 143, false));
  EXPECT_EQ(MigrationTask("task").loadFilter(filter), -1);
  EXPECT_TRUE(Logged("task direcrtoy[" + kTasks + "task] does not exist"));

  WriteFile(kConfig, R"({"max_ccrt_user": 0, "task_name": 1, "server_setting": {"port": "143"},
                         "filter_setting": {"keyword_list": ["a", 3, "a"]}})");
  MigrationTask task("task");
  ASSERT_EQ(task.loadGeneral(general), 0);
  EXPECT_THAT(std::tie(general.max_ccrt_user, general.task_name, general.server.port,
                       general.server.verify_ssl_cert),
              FieldsAre(4, "", 0, true));
  ASSERT_EQ(task.loadKeyword(filter, false), 0);
  ASSERT_EQ(task.loadFilter(filter), 0);
  EXPECT_THAT(filter.keyword_list, ElementsAre("", "a"));
  EXPECT_EQ(filter.size_limit, 0);

  WriteFile(kConfig, R"({"filter_setting": 7})");
  ASSERT_EQ(MigrationTask("task").loadKeyword(filter, true), 0);
  EXPECT_EQ(filter.size_limit, 10240);
  EXPECT_EQ(MigrationTask("task").saveKeyword(filter, true), 0);

  EXPECT_EQ(MigrationTask::serverTypeToEnum("Office 365"), kServerOffice365);
  EXPECT_EQ(MigrationTask::serverTypeToEnum("other"), kServerCommonImap);
  EXPECT_EQ(MigrationTask::enumToServerType(ServerType{-1}), "Common IMAP");
}

TEST(Settings, SecretsThatAreLeftEmptyAreKept) {
  const AsPackageUser as_package;
  GeneralSetting general = Settings("task");
  general.server.type = kServerGSuite;
  GeneralSetting with_secrets = general;
  with_secrets.server.master_passwd = "secret";
  with_secrets.server.gsuite_key["private_key"] = "key";
  with_secrets.server.gsuite_key_filename = "key.json";
  ASSERT_EQ(MigrationTask("task").saveGeneral(with_secrets), 0);
  ASSERT_EQ(MigrationTask("task").saveGeneral(general), 0);

  ServerSetting server;
  ASSERT_EQ(MigrationTask("task").getServer(server), 0);
  EXPECT_EQ(server.master_passwd, "secret");
  EXPECT_EQ(server.gsuite_key_filename, "key.json");
  EXPECT_THAT(ReadFile(kConfig), Not(HasSubstr("secret")));
  EXPECT_EQ(ReadFile(kTasks + "task/json_keyfile"), "{\"private_key\":\"key\"}\n");
  EXPECT_EQ(ModeOf(kTasks + "task/json_keyfile"), 0600);

  ASSERT_EQ(MigrationTask("task").saveGeneral(Settings("task")), 0);
  EXPECT_THAT(ReadFile(kConfig), Not(HasSubstr("key.json")));
}

TEST(Settings, FailedOrRefusedSaveKeepsTheOldFiles) {
  MakeTask(Settings("task"));
  const std::string before = ReadFile(kConfig) + ReadFile(kUserList);
  const auto expect_every_save_to_fail = [&] {
    MigrationTask task("task");
    EXPECT_EQ(task.saveGeneral(Settings("task")), -1);
    EXPECT_EQ(task.saveFilter({}), -1);
    EXPECT_EQ(task.saveNotification({}), -1);
    EXPECT_EQ(task.saveUser({}), -1);
    EXPECT_EQ(ReadFile(kConfig) + ReadFile(kUserList), before);
  };
  {
    const FullDisk full(kTasks + "task");
    expect_every_save_to_fail();
    EXPECT_THAT(ListDirectory(kTasks + "task"), ElementsAre("config", "user_list"));
  }
  PoseAsRunning("task");
  expect_every_save_to_fail();
  EXPECT_TRUE(Logged("cannot set config"));

  for (const char* damaged : {"{", "[1]"}) {
    WriteFile(kConfig, damaged);
    EXPECT_EQ(MigrationTask("task").saveKeyword({}, false), -1);
    EXPECT_EQ(ReadFile(kConfig), damaged);
  }
}

TEST(Users, AreLoadedByKeywordWithTheirLoginResults) {
  MakeOneNodeCluster();
  const AsPackageUser as_package;
  MigrationTask task("task");
  std::list<UserInfo> users = {{}};
  EXPECT_EQ(task.loadUser(users, ""), 0);
  EXPECT_THAT(users, IsEmpty());

  ASSERT_EQ(task.saveUser({{"sales", "secret", "alice"},
                           {"b", "", "bob"},
                           {"c", "", "bob"},
                           {"d", "", "nosuchuser"},
                           {"e", "", "root"},
                           {"f", "", "bob"},
                           {"g", "", "sally"}}),
            0);
  WriteFile(kData + "login_test", R"({"sales->alice": "success", "b->bob": "checking",
      "c->bob": "failure", "d->nosuchuser": "success", "e->root": "success", "f->bob": null})");
  ASSERT_EQ(task.loadUser(users, ""), 0);
  std::vector<int> statuses;
  for (const UserInfo& user : users) statuses.push_back(user.check_status);
  EXPECT_THAT(statuses, ElementsAre(2, 1, 3, 4, 4, 5, 0));
  EXPECT_EQ(users.front().src_passwd, "secret");

  ASSERT_EQ(task.loadUser(users, "sal"), 0);
  EXPECT_THAT(Pairs(users), ElementsAre("sales->alice", "g->sally"));
  WriteFile(kData + "login_test", "[]");
  EXPECT_EQ(task.loadUser(users, ""), -1);
  EXPECT_TRUE(Logged("failed to load user check result"));
}

TEST(Users, FailedConversionKeepsThePreviousListAndLeavesNoPlainPassword) {
  MakeTask(Settings("task"));
  const std::string before = ReadFile(kUserList);
  MigrationTask task("task");
  const auto expect_failure = [&] {
    EXPECT_EQ(task.convertUserListFile("/srv/upload"), -1);
    EXPECT_EQ(ReadFile(kUserList), before);
    EXPECT_EQ(Shell("grep -rl plain-word " + kTasks + " /tmp/orvexa_server").out, "");
  };
  for (const char* bad : {"", "a,plain-word", "a,plain-word,b,c", ",plain-word,b",
                          "../a,plain-word,b", "a,\"plain-word,b", "a,plain-word\xFF,b",
                          // A pair is named at its first arrow.
                          "a->x,plain-word,b",
                          // One pair twice: the import would take one of the two rows.
                          "a,plain-word,b\nc,,d\n a ,other,b "}) {
    SCOPED_TRACE(bad);
    WriteFile("/srv/upload", bad);
    EXPECT_EQ(task.checkUserListFile("/srv/upload"), -1);
    expect_failure();
  }
  WriteFile("/srv/upload", "a,plain-word,b\nc," + std::string(1100, 'x') + ",d\n");
  expect_failure();
  EXPECT_TRUE(Logged("failed to encrypt user password"));

  WriteFile("/srv/upload", "\xEF\xBB\xBF a ,plain-word,b\n\nc,,d");
  {
    const FullDisk full(kTasks + "task");
    expect_failure();
  }
  ASSERT_EQ(task.convertUserListFile("/srv/upload"), 0);
  EXPECT_THAT(ReadFile(kUserList),
              MatchesRegex(R"(\[\{"dest_acnt":"b","src_acnt":"a","src_passwd":"[^"-]{40,}"\},)"
                           R"(\{"dest_acnt":"d","src_acnt":"c","src_passwd":""\}\])"
                           "\n"));
  EXPECT_EQ(ModeOf(kUserList), 0600);
}

TEST(Users, ListThatNamesAPairTwiceIsRefusedWhereverItComesFrom) {
  MakeOneNodeCluster();
  MakeTask(Settings("task"));
  MigrationTask task("task");
  const std::string converter = kTarget + "/scripts/migration_util/userListUtil.py";
  WriteFile("/srv/upload", "anna,first,alice\nanna,,bob\n\nanna,second,alice\n");
  EXPECT_EQ(task.checkUserListFile("/srv/upload"), -1);
  EXPECT_THAT(RunProgram({converter, "/srv/upload"}).err,
              HasSubstr("line 4: the pair anna->alice is on line 1 already"));

  // Pairs that share one account, or whose names differ in case, are pairs of their own.
  WriteFile("/srv/upload", "anna,,alice\nanna,,bob\nben,,alice\nAnna,,alice\nanna,,Alice\n");
  EXPECT_EQ(task.checkUserListFile("/srv/upload"), 0);
  EXPECT_EQ(task.convertUserListFile("/srv/upload"), 0);
  EXPECT_THAT(Pairs(AsPackage([] {
                std::list<UserInfo> users;
                EXPECT_EQ(MigrationTask("task").loadUser(users, ""), 0);
                return users;
              })),
              ElementsAre("anna->alice", "anna->bob", "ben->alice", "Anna->alice", "anna->Alice"));

  EXPECT_EQ(task.saveUser({{"anna", "first", "alice"}, {"anna", "second", "alice"}}), -1);
  EXPECT_TRUE(Logged("the pair anna->alice is listed twice"));
}

// An upload is anybody's path: a pipe there must not hold the caller up, nor a device or a sparse
// file fill its memory. The converter, which is run on the same path, keeps the same rules.
TEST(Users, UploadThatIsNoSmallRegularFileIsRefusedAtOnce) {
  MakeTask(Settings("task"));
  const std::string before = ReadFile(kUserList);
  const std::string converter = kTarget + "/scripts/migration_util/userListUtil.py";
  MustShell("mkfifo /srv/pipe && ln -s /dev/zero /srv/zeros && truncate -s 3G /srv/sparse");
  for (const std::string upload : {"/srv/pipe", "/dev/zero", "/srv/zeros", "/srv/sparse"}) {
    SCOPED_TRACE(upload);
    Job<int> refused([&] {
      LimitMemory();
      MigrationTask task("task");
      if (task.checkUserListFile(upload) != -1 || task.convertUserListFile(upload) != -1) return 1;
      const bool accepted = RunProgram({converter, upload}).status == 0 ||
                            RunProgram({converter, "-n", "task", upload}).status == 0;
      return accepted ? 1 : 0;
    });
    ASSERT_TRUE(Eventually([&] { return !refused.Running(); })) << "hangs";
    EXPECT_EQ(refused.Wait(), 0);
    EXPECT_EQ(ReadFile(kUserList), before);
  }
  EXPECT_TRUE(Logged("user list file [/srv/pipe] cannot be read"));
}

TEST(Users, StateOfUnlistedAccountsIsCleared) {
  MakeOneNodeCluster();
  const AsPackageUser as_package;
  MakeTask(Settings("task"));
  const std::vector<std::string> kept = {"Account-anna->alice", "Other", "Repository-local-alice",
                                         "Repository-remote-anna"};
  for (const std::string& name : kept) MakeDirectory(kData + name);
  for (const char* name : {"Account-anna->bob", "Repository-local-anna", "Repository-remote-ben"}) {
    WriteFile(kData + name + "/state", "");
  }
  EXPECT_EQ(MigrationTask("task").clearOldUserData(), 0);
  EXPECT_EQ(ListDirectory(kData), kept);
}

TEST(Status, FollowsTheScheduleAndTheExitStatus) {
  GeneralSetting general = Settings("task");
  MakeTask(general);
  EXPECT_EQ(StatusOf("task"), 0);
  const std::pair<const char*, int> cases[] = {{"1\n", 4}, {"0", 5}, {"", 5}, {"137\n", 6}};
  for (const auto& [exit_status, status] : cases) {
    WriteFile(kData + "exit_status", exit_status);
    EXPECT_EQ(StatusOf("task"), status) << exit_status;
  }
  general.enable_schedule_task = true;
  for (const auto& [offset, status] : {std::pair(3600, 1), std::pair(-3600, 6)}) {
    general.schedule_start_time = time(nullptr) + offset;
    MakeTask(general);
    EXPECT_EQ(StatusOf("task"), status);
  }
}

TEST(Status, OnlyImportsCountAsRunning) {
  for (const char* name : {"Mig1", "mig--preliminary-test", "old-mig"}) MakeTask(Settings(name));
  PoseAsRunning("mig--preliminary-test");
  PoseAsRunning("old-mig", "--preliminary-test");
  // From before the last boot, and the id is another process's now.
  const std::string stale = kTasks + "Mig1/offlineimap_data/pid";
  WriteFile(stale, std::to_string(getpid()));
  MustRun({"touch", "-d", "2001-01-01", stale});

  std::list<std::string> names = {"earlier"};
  EXPECT_EQ(MigrationMgr::numOfRunningTask(names), 1);
  EXPECT_THAT(names, ElementsAre("earlier", "mig--preliminary-test"));
  EXPECT_EQ(StatusOf("old-mig"), 3);
  EXPECT_EQ(MigrationMgr::listAllTask(names, "mig"), 0);
  EXPECT_THAT(names, ElementsAre("mig--preliminary-test", "old-mig"));

  WriteFile(stale, "-1");
  EXPECT_EQ(MigrationMgr::numOfRunningTask(names), -1);
  EXPECT_TRUE(Logged("failed to get pid"));
}

TEST(Status, ProgressOfAnEarlierRunIsIgnored) {
  MakeTask(Settings("task"));
  MakeDirectory(kData + "Account-old->x/Curr-Processing");
  MustRun({"touch", "-d", "1 hour ago", kData + "Account-old->x/Curr-Processing"});
  WriteFile(kTasks + "task/offlineimap.conf", "");
  MakeDirectory(kData + "Account-new->x/Curr-Processing");
  std::list<UserInfo> idle = {{}}, busy, error;
  ASSERT_EQ(MigrationTask("task").getProcessingStatus(idle, busy, error), 0);
  EXPECT_THAT(Pairs(idle), ElementsAre("new->x"));
}

// The log is opened as root, in a directory of the package user's, which may be a link.
TEST(TaskLog, IsMadeOnlyWhereThePackageUserCouldWriteItself) {
  const auto as_package = [](const std::vector<std::string>& argv) {
    std::vector<std::string> command = {"setpriv", "--reuid=Orvexa-Server", "--regid=Orvexa-Server",
                                        "--clear-groups"};
    command.insert(command.end(), argv.begin(), argv.end());
    MustRun(command);
  };
  MakeDirectory("/srv/root-only");
  MustShell("install -d -o Orvexa-Server -g Orvexa-Server /srv/volume/moved");
  as_package({"ln", "-s", "/srv/root-only", kTasks + "led"});
  as_package({"ln", "-s", "/srv/volume/moved", kTasks + "moved"});

  EXPECT_EQ(AsPackage([] { return MigrationTask("led").getTaskLogNum(-1, "", false); }), -1);
  EXPECT_THAT(ListDirectory("/srv/root-only"), IsEmpty());
  EXPECT_EQ(AsPackage([] { return MigrationTask("moved").getTaskLogNum(-1, "", false); }), 0);
  EXPECT_EQ(OwnerOf("/srv/volume/moved/task_log.db"), "Orvexa-Server:Orvexa-Server");
}

TEST(TaskLog, IsFilteredCountedAndPaged) {
  MakeTask(Settings("task"));
  MigrationTask task("task");
  ASSERT_EQ(task.getTaskLogNum(-1, "", false), 0);
  MustRun({"sqlite3", kTasks + "task/task_log.db", R"(INSERT INTO log_table VALUES
      (10, 3, 'General', 1, 'one'), (20, 3, 'a->b->c', 0, 'two''s'), (20, 4, 'a->', 1, 'three'),
      (4102444800, 3, 'x->y', 1, 'Start Syncing account x'), (5, NULL, NULL, 0, NULL))"});

  const AsPackageUser as_package;
  const auto list = [&](int offset, int limit, int severity, const std::string& keyword, bool shown,
                        bool ascending) {
    std::list<MigrationLog> entries;
    EXPECT_EQ(task.listTaskLog(entries, offset, limit, severity, keyword, shown, ascending), 0);
    if (limit < 0) {
      EXPECT_EQ(task.getTaskLogNum(severity, keyword, shown), entries.size());
    }
    std::vector<std::string> lines;
    for (const MigrationLog& entry : entries) {
      lines.push_back(std::to_string(entry.time.tm_year + 1900) + " " +
                      MigrationLog::convertToSeverityStr(entry.severity) + " " + entry.src_acnt +
                      "|" + entry.dest_acnt + "|" + entry.event);
    }
    return lines;
  };
  const std::string one = "1970 Error -|-|one", two = "1970 Error a|b->c|two's",
                    three = "1970 Warning a->|a->|three",
                    start = "2100 Info x|y|Start Syncing account x";
  EXPECT_THAT(list(0, -1, -1, "", false, false),
              ElementsAre(start, three, two, one, "1970 Emergency ||"));
  EXPECT_THAT(list(2, 2, -1, "", false, true), ElementsAre(two, three));
  EXPECT_THAT(list(0, -1, 3, "", true, true), ElementsAre(one, start));
  EXPECT_THAT(list(0, -1, -1, "A-_", true, true), ElementsAre(three));
  EXPECT_THAT(list(0, -1, 3, "'", false, true), ElementsAre(two));
  EXPECT_EQ(MigrationLog::convertToSeverityStr(-1), "Unknown");

  std::list<UserInfo> users = {{}};
  ASSERT_EQ(task.getErrorUserList(21, users), 0);
  EXPECT_THAT(Pairs(users), ElementsAre("x->y"));

  const std::string damaged(4096, 'x');
  WriteFile(kTasks + "task/task_log.db", damaged);
  EXPECT_EQ(task.getTaskLogNum(-1, "", false), -1);
  EXPECT_EQ(task.getErrorUserList(0, users), -1);
  EXPECT_THAT(users, SizeIs(1));
  EXPECT_EQ(ReadFile(kTasks + "task/task_log.db"), damaged);
}

}  // namespace
