// What the tests of the import tasks share.

#pragma once

#include <zarvtarnwell/migration/manager.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "support/cluster.h"
#include "support/imap.h"
#include "support/sandbox.h"

using namespace sandbox;
using namespace testing;
using namespace ZARV::ORVEXA_SERVER;

inline const std::string kTasks = "/var/spool/@Orvexa-Server/migration_data/";
inline const std::string kTarget = "/var/packages/Orvexa-Server/target";
inline const std::string kGenerator = kTarget + "/scripts/migration_util/genOfflineimapConfig.py";
inline const std::string kImportProgram = kTarget + "/usr/bin/offlineimap/offlineimap.py";
// Root's, as root's Dovecot obeys what is in it.
inline const std::string kDovecotDir = "/var/packages/Orvexa-Server/dovecot";
inline const std::string kMasterUsers = kDovecotDir + "/conf.d/master-users";
inline const std::string kMasterInclude = kDovecotDir + "/conf.d/auth-master.conf.ext";

// Calls `work` as the package's programs would.
template <class Work>
auto AsPackage(Work work) {
  const AsPackageUser user;
  return work();
}

// The settings of a task that imports from the SourceServer.
inline GeneralSetting Settings(const std::string& name) {
  GeneralSetting general;
  general.task_name = name;
  general.server.addr = SourceServer::kHost;
  general.server.port = SourceServer::kPort;
  return general;
}

inline void MakeTask(const GeneralSetting& general,
                     const std::list<UserInfo>& users = {{"anna", "secret", "alice"}}) {
  MigrationTask task(general.task_name);
  ASSERT_EQ(task.saveGeneral(general), 0);
  ASSERT_EQ(task.saveUser(users), 0);
}

inline int Start(const std::string& name) {
  return AsPackage([&] { return MigrationMgr::startTask(name); });
}

inline int Stop(const std::string& name) {
  return AsPackage([&] { return MigrationMgr::stopTask(name); });
}

inline int StatusOf(const std::string& name) {
  return AsPackage([&] { return MigrationTask(name).getTaskStatus(); });
}

// "source->destination" for each.
inline std::vector<std::string> Pairs(const std::list<UserInfo>& users) {
  std::vector<std::string> pairs;
  for (const UserInfo& user : users) pairs.push_back(user.src_acnt + "->" + user.dest_acnt);
  return pairs;
}

// Has a shell of the package user pose as a task's import program, with the program's command line
// and `argument` on it. It runs `setup`, and waits.
inline void PoseAsRunning(const std::string& name, const std::string& argument = "-1",
                          const std::string& setup = ":") {
  MustRun({"setpriv", "--reuid=Orvexa-Server", "--regid=Orvexa-Server", "--clear-groups", "setsid",
           "--fork", "bash", "-c", setup + R"(; data=${2%/*}/offlineimap_data; mkdir -p "$data"
                      echo $$ >"$data/new"; mv "$data/new" "$data/pid"
                      while :; do sleep 60 & wait; done)",
           kImportProgram, "-c", kTasks + name + "/offlineimap.conf", argument});
  ASSERT_TRUE(Eventually([&] { return MigrationTask::isTaskRunning(name) > 0; }));
}
