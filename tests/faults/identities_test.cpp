// The main roads under the ids that the package's programs have, on fresh files and on root's.

#include <zarvtarnwell/account/control/mailbox_quota.h>
#include <zarvtarnwell/account/lib_c_interface.h>
#include <zarvtarnwell/account/personal.h>
#include <zarvtarnwell/cluster/config_store.h>
#include <zarvtarnwell/conf/settings_db.h>
#include <zarvtarnwell/migration/manager.h>
#include <zarvtarnwell/platform/package/paths.h>
#include <zarvtarnwell/policy/sender_quota.h>

#include <gmock/gmock.h>

#include "core/postfix_table.h"
#include "support/cluster.h"
#include "support/imap.h"
#include "support/sandbox.h"

namespace {

using namespace sandbox;
using namespace zarvtarnwell;
using namespace ZARV::ORVEXA_SERVER;
using std::to_string;

// Which of the ids are the package user's. The saved ones are always root's.
enum Ids { kNone, kEffective, kEffectiveAndReal };

// Runs `work` under `ids`, and expects it to leave them as they were.
template <class Work>
void RunAs(Ids ids, Work work) {
  const uid_t uid = ids == kNone ? 0 : UidOf(kPackageUser);
  const gid_t gid = ids == kNone ? 0 : GidOf(kPackageUser);
  Must(setresgid(ids == kEffectiveAndReal ? gid : 0, gid, 0), "setresgid");
  Must(setresuid(ids == kEffectiveAndReal ? uid : 0, uid, 0), "setresuid");
  EXPECT_NO_THROW(work());
  EXPECT_EQ(std::pair(geteuid(), getegid()), std::pair(uid, gid));
  Must(setresuid(0, 0, 0), "setresuid");
  Must(setresgid(0, 0, 0), "setresgid");
}

struct Road {
  const char* name;
  void (*change)(int value);
  std::string (*read)();
  bool is_read_on_peer;
};

const std::string kForward = "/var/spool/mail/@local/1026/1026/.forward";

const Road kRoads[] = {
    {"setting", [](int value) { EXPECT_EQ(mailConfSet("hostname", to_string(value)), 0); },
     [] {
       std::string value;
       mailConfGet("hostname", value);
       return value;
     },
     true},
    {"list change", [](int value) { EXPECT_EQ(SenderQuota::Set("bob", value), 0); },
     [] {
       return Exists(kSettingsDBPath)
                  ? RunProgram({"sqlite3", kSettingsDBPath, "SELECT quota FROM sender_quota_table"})
                        .out
                  : "";
     },
     true},
    {"table export", [](int) { EXPECT_EQ(SenderQuota::GenerateConfig(), 0); },
     [] {
       return RunProgram({kPostmap, "-q", "bob", kTargetDir + std::string("/etc/sender_quota_map")})
           .out;
     },
     false},
    {"quota",
     [](int value) {
       account::MailboxQuota quota;
       quota.SetUserQuotaLimit({zarvsdk::ZarvUser("alice")}, value);
       quota.GenerateUserConf();
     },
     [] { return to_string(account::GetResultUserQuotaLimit("alice")); }, false},
    {"personal file",
     [](int value) {
       Personal alice("alice");
       alice.setForwardAddr(to_string(value) + "@example.org");
       alice.setForward(true);
       EXPECT_EQ(alice.save(), 0);
     },
     [] { return Exists(kForward) ? ReadFile(kForward) : ""; }, true},
};

// The parameter lists the callers, who come one after the other.
class Callers : public testing::TestWithParam<std::vector<Ids>> {};

INSTANTIATE_TEST_SUITE_P(, Callers,
                         testing::Values(std::vector{kEffectiveAndReal, kEffective},
                                         std::vector{kNone, kEffective},
                                         std::vector{kNone, kEffectiveAndReal}),
                         [](const auto& info) {
                           if (info.param.front() != kNone) return "WithoutRoot";
                           return info.param.back() == kEffective ? "EffectiveAfterRoot"
                                                                  : "RealAfterRoot";
                         });

TEST_P(Callers, ChangeWhatTheLastOneWrote) {
  const Cluster cluster(2);
  int value = 100;
  for (const Ids ids : GetParam()) {
    ++value;
    for (const Road& road : kRoads) {
      SCOPED_TRACE(road.name + (", ids " + to_string(ids)));
      cluster[1].Run([&] { RunAs(ids, [&] { road.change(value); }); });
      ASSERT_TRUE(cluster[road.is_read_on_peer ? 0 : 1].Run(
          [&] { return Eventually([&] { return road.read().starts_with(to_string(value)); }); }));
    }
  }
}

TEST_P(Callers, SetUpAndStartTheSameMigration) {
  MakeOneNodeCluster();
  StartDovecot();
  SourceServer source;
  source.AddAccount("anna", "secret");
  GeneralSetting general;
  general.task_name = "task";
  general.server.addr = SourceServer::kHost;
  general.server.port = SourceServer::kPort;

  int mails = 0;
  for (const Ids ids : GetParam()) {
    SCOPED_TRACE("ids " + to_string(ids));
    source.Deliver("anna", {MakeMail("INBOX", ++mails, "S")});
    RunAs(ids, [&] {
      MigrationTask task("task");
      ASSERT_EQ(task.saveGeneral(general), 0);
      ASSERT_EQ(task.saveUser({{"anna", "secret", "alice"}}), 0);
    });
    // Root may set a task up, but only the package user may read its passwords.
    RunAs(ids == kNone ? kEffective : ids, [] {
      ASSERT_EQ(MigrationMgr::startTask("task"), 0);
      ASSERT_TRUE(Eventually([] { return MigrationTask::isTaskRunning("task") == kTaskIdle; },
                             std::chrono::seconds(60)));
      EXPECT_EQ(MigrationTask("task").getTaskStatus(), kStatusCompleted);
    });
    ASSERT_EQ(MailOf("alice"), source.MailOf("anna"));
  }
}

}  // namespace
