#include <zarvtarnwell/cluster/backendWrapper.h>
#include <zarvtarnwell/conf/settings_db.h>
#include <zarvtarnwell/platform/package/paths.h>
#include <zarvtarnwell/policy/access.h>
#include <zarvtarnwell/policy/alias.h>
#include <zarvtarnwell/policy/attachment_filter.h>
#include <zarvtarnwell/policy/dkim_sign_whitelist.h>
#include <zarvtarnwell/policy/domain_usage_setting.h>
#include <zarvtarnwell/policy/global_access.h>
#include <zarvtarnwell/policy/sender_quota.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "common.h"
#include "support/faults.h"
#include "support/files.h"
#include "support/log.h"
#include "support/process.h"

namespace {

using namespace MultipleDomain;
using namespace zarvtarnwell;
using ZARV::ORVEXA_SERVER::OrvexaServerBACKENDWrap;
using ZARV::ORVEXA_SERVER::ZARVMailNodeCluster;

const std::string kGlobalAccessDb = kEtc + "global_access_list.db";
const std::string kDkimDb = kEtc + "dkim_sign_whitelist.db";
const std::string kAttachmentDb = kEtc + "attachment_filter.db";
const std::string kPushedDatabases[] = {kSettingsDBPath, kAliasDb, kGlobalAccessDb, kDkimDb,
                                        kAttachmentDb};

// Every row of every database that the nodes send each other, as the sqlite3 shell prints them.
std::string Rows() {
  std::string rows;
  for (const std::string& database : kPushedDatabases) {
    try {
      rows += Sql(database, ".dump");
    } catch (const std::exception& failure) {
      rows += database + " cannot be read: " + failure.what();
    }
  }
  return rows;
}

// Whether a damaged copy of `database` was kept beside it, and the log says where.
bool KeptAside(const std::string& database) {
  const std::string name = database.substr(kEtc.size());
  for (const std::string& file : ListDirectory(kEtc)) {
    if (file.starts_with(name + ".damaged-") &&
        Logged("Kept the damaged database " + database + " as " + kEtc + file)) {
      return true;
    }
  }
  return false;
}

// On the caller's node, as the package user.
void StoreOneInEachList() {
  const AsPackageUser package_user;
  Alias aliases(kAliasDb);
  ASSERT_EQ(aliases.load(), 0);
  EXPECT_EQ(aliases.addMember({1, "sales"}, {{"bob", kMemberUser}}), 0);
  EXPECT_EQ(aliases.save(), 0);
  EXPECT_EQ(GlobalAccess().AddBlacklist({0, true, kGlobalAccessDomain, "", "spam.test", {}}), 0);
  EXPECT_EQ(DKIMSignWhitelist().Add({0, true, "", "10.0.0.0/8"}), 0);
  EXPECT_EQ(attachment_filter::Add({"exe"}), 0);
  DomainSetting settings(kSettingsDBPath);
  EXPECT_EQ(settings.CreateSettings(3), 0);
  EXPECT_EQ(settings.UpdateRateSettings(3, {{RT_QUOTA, 800}}), 0);
}

// The settings database holds the access rules too, which travel with it.
void StoreAnAccessRuleAndAQuota() {
  const AsPackageUser package_user;
  ASSERT_EQ(Access::getInstance(kSettingsDBPath)
                ->addAccess(Type::kSender, NameType::kDomain, "spam.test", kAccessReject),
            0);
  EXPECT_EQ(SenderQuota::Set("bob", 5), 0);
}

TEST(Replication, ChangesOnOneNodeAreReadOnAnother) {
  const Cluster cluster(2);
  const auto arrives = [&](auto is_there) {
    return Eventually([&] { return cluster[0].Run(is_there); });
  };

  cluster[1].Run(StoreOneInEachList);
  EXPECT_TRUE(arrives([] {
    Alias aliases(kAliasDb);
    return aliases.load() == 0 && aliases.checkMemberExist({1, "sales"}, {"bob", kMemberUser}) == 1;
  }));
  EXPECT_TRUE(arrives([] {
    std::vector<GlobalAccessItem> items;
    return GlobalAccess().SearchBlacklist(0, 1, 1, kGlobalAccessDomain, "spam.test", items, false,
                                          false) == 1;
  }));
  EXPECT_TRUE(arrives([] {
    std::vector<DKIMSignWhitelistItem> items;
    return DKIMSignWhitelist().Search(0, 1, 1, "10.0.0.0/8", items, false) == 1;
  }));
  EXPECT_TRUE(arrives([] {
    std::list<std::string> entries;
    return attachment_filter::GetList(entries, "exe") == 1;
  }));
  EXPECT_TRUE(arrives([] {
    std::map<RT_KEYSET, int> values;
    return DomainSetting(kSettingsDBPath).GetRateSettings(3, values) == 0 &&
           values[RT_QUOTA] == 800;
  }));

  EXPECT_EQ(cluster[1].Run([] { return SenderQuota::Set("bob", 5); }), 0);
  EXPECT_TRUE(arrives([] {
    std::list<SenderQuota::Setting> settings;
    return SenderQuota::GetSettingList(settings, 0, -1, "") == 1;
  }));
}

// Each case damages one table on member 0, and meets the damage there as a store does.
TEST(Replication, DamagedCopyIsKeptAsideAndReplacedByAPeersCopy) {
  const Cluster cluster(2);
  cluster[1].Run([] {
    StoreAnAccessRuleAndAQuota();
    const AsPackageUser package_user;
    EXPECT_EQ(SenderQuota::Set("carol", 6), 0);
  });
  cluster[1].Run(StoreOneInEachList);
  const std::string sound = cluster[1].Run(Rows);
  ASSERT_THAT(sound, testing::HasSubstr("'carol',6"));
  ASSERT_TRUE(Eventually([&] { return cluster[0].Run(Rows) == sound; }));

  const struct {
    const std::string& database;
    const char* table;
    void (*meet)();
  } cases[] = {
      {kSettingsDBPath, "multi_domain_enable_table",
       [] {
         DomainSetting settings(kSettingsDBPath);
         EXPECT_EQ(settings.CreateSettings(4), -1);
         // The stand-in that waits for the peer's copy takes no change.
         EXPECT_EQ(settings.CreateSettings(4), -1);
       }},
      // The change would be in a sound part of the file, but goes with the damaged file.
      {kSettingsDBPath, "sender_quota_table",
       [] { EXPECT_EQ(DomainSetting(kSettingsDBPath).CreateSettings(4), -1); }},
      {kSettingsDBPath, "sender_quota_table", [] { EXPECT_EQ(SenderQuota::Set("dave", 7), -1); }},
      // A read of the access rules has to fail as it is prepared, as on a damaged list of tables.
      {kSettingsDBPath, nullptr,
       [] {
         EXPECT_THAT(Access::getInstance(kSettingsDBPath)->getAccessList(Type::kSender, 0, -1),
                     IsEmpty());
       }},
      // The aliases are read from an index.
      {kAliasDb, "alias_info_table",
       [] {
         Alias aliases(kAliasDb);
         ASSERT_EQ(aliases.load(), 0);
         EXPECT_EQ(aliases.addMember({1, "support"}, {{"bob", kMemberUser}}), -1);
       }},
      {kGlobalAccessDb, "blacklist",
       [] {
         EXPECT_EQ(GlobalAccess().AddBlacklist({0, true, kGlobalAccessDomain, "", "b.test", {}}),
                   -1);
       }},
      {kDkimDb, "whitelist",
       [] {
         EXPECT_EQ(DKIMSignWhitelist().Add({0, true, "", "192.0.2.0/24"}), -1);
       }},
      {kAttachmentDb, "attachment_filter_table",
       [] { EXPECT_EQ(attachment_filter::Add({"zip2"}), -1); }},
  };
  for (const auto& damage : cases) {
    SCOPED_TRACE(damage.database + " " + (damage.table ? damage.table : "schema"));
    cluster[0].Run([&] {
      ClearLog();
      if (damage.table) {
        DamageTree(damage.database, damage.table);
      } else {
        DamageSchema(damage.database);
      }
      const AsPackageUser package_user;
      damage.meet();
    });
    EXPECT_TRUE(Eventually([&] { return cluster[0].Run(Rows) == sound; }));
    EXPECT_EQ(cluster[1].Run(Rows), sound);
    EXPECT_TRUE(cluster[0].Run([&] { return KeptAside(damage.database); }));
  }
  // Nor did the settings of the damaged node reach the backend.
  EXPECT_FALSE(
      cluster[1].Run([] { return OrvexaServerBACKENDWrap().exist("virtual_domain/catch_all-4"); }));
}

// A change that meets damage anywhere in the file fails, and the repair starts with it, whatever
// the store and however the caller makes its objects. The next change lands on every node.
TEST(Replication, AChangeThatMeetsDamageFailsAndTheNextReachesEveryNode) {
  const Cluster cluster(2);
  cluster[1].Run(StoreOneInEachList);
  std::string sound = cluster[1].Run(Rows);
  ASSERT_TRUE(Eventually([&] { return cluster[0].Run(Rows) == sound; }));

  const struct {
    const std::string& database;
    const char* damaged;
    int (*change)();
    const char* row;
  } cases[] = {
      // Each change with an object of its own, as callers do.
      {kSettingsDBPath, "multi_domain_enable_table",
       [] { return DomainSetting(kSettingsDBPath).CreateSettings(77); },
       "INSERT INTO multi_domain_enable_table VALUES(77,"},
      // Damage in a table that the change does not touch.
      {kSettingsDBPath, "sender_quota_table",
       [] { return DomainSetting(kSettingsDBPath).CreateSettings(78); },
       "INSERT INTO multi_domain_rate_table VALUES(78,"},
      {kGlobalAccessDb, "whitelist",
       [] {
         return GlobalAccess().AddBlacklist({0, true, kGlobalAccessDomain, "", "b.test", {}});
       },
       "'b.test'"},
  };
  for (const auto& damage : cases) {
    SCOPED_TRACE(damage.database + " " + damage.damaged);
    cluster[0].Run([&] {
      ClearLog();
      DamageTree(damage.database, damage.damaged);
      {
        const AsPackageUser package_user;
        EXPECT_EQ(damage.change(), -1);
      }
      EXPECT_TRUE(KeptAside(damage.database));
    });
    ASSERT_TRUE(Eventually([&] { return cluster[0].Run(Rows) == sound; }));
    EXPECT_EQ(cluster[0].Run([&] {
      const AsPackageUser package_user;
      return damage.change();
    }),
              0);
    const std::string changed = cluster[0].Run(Rows);
    EXPECT_THAT(changed, testing::HasSubstr(damage.row));
    EXPECT_TRUE(Eventually([&] { return cluster[1].Run(Rows) == changed; }));
    sound = changed;
  }
}

// Runs `work` in a process that is killed as it enters its first rename(2): after regenDB has
// renamed the damaged file aside, and before anything has taken its place.
void KilledAtTheRename(void (*work)()) {
  const std::string pid_file = "/tmp/killed-at-the-rename.pid";
  Remove(pid_file);
  Job<void> worker([&] {
    WriteFile(pid_file, std::to_string(getpid()));
    const bool traced = Eventually(
        [] { return ReadFile("/proc/self/status").find("TracerPid:\t0\n") == std::string::npos; });
    if (traced) work();
  });
  ASSERT_TRUE(Eventually([&] { return Exists(pid_file) && !ReadFile(pid_file).empty(); }));
  Job<void> tracer([&] {
    RunProgram({"strace", "-qq", "-f", "-o", "/dev/null", "-e", "trace=rename", "-e",
                "inject=rename:signal=KILL", "-p", ReadFile(pid_file)});
  });
  EXPECT_ANY_THROW(worker.Wait());
}

// However member 0 comes to lack its settings database, the next change neither makes a new one
// nor sends it over member 1's: the file waits for member 1's copy.
TEST(Replication, AMissingDatabaseWaitsForAPeersCopy) {
  const Cluster cluster(2);
  cluster[1].Run(StoreAnAccessRuleAndAQuota);
  cluster[1].Run(StoreOneInEachList);
  std::string sound = cluster[1].Run(Rows);
  ASSERT_TRUE(Eventually([&] { return cluster[0].Run(Rows) == sound; }));

  const struct {
    const char* name;
    void (*lose)();
  } cases[] = {
      {"the damage is met on a full disk",
       [] {
         DamageTree(kSettingsDBPath, "sender_quota_table");
         const FullDisk full(kEtc);
         const AsPackageUser package_user;
         EXPECT_EQ(SenderQuota::Set("dave", 7), -1);
         // Nor is a new file made while the disk is full.
         EXPECT_EQ(SenderQuota::Set("dave", 7), -1);
         EXPECT_FALSE(Exists(kSettingsDBPath));
       }},
      {"the process is killed at the rename",
       [] {
         DamageTree(kSettingsDBPath, "sender_quota_table");
         KilledAtTheRename([] {
           const AsPackageUser package_user;
           SenderQuota::Set("dave", 7);
         });
         EXPECT_FALSE(Exists(kSettingsDBPath));
       }},
      {"the file is removed", [] { Remove(kSettingsDBPath); }},
  };
  for (const auto& loss : cases) {
    SCOPED_TRACE(loss.name);
    cluster[0].Run([&] {
      ClearLog();
      loss.lose();
      const AsPackageUser package_user;
      EXPECT_EQ(SenderQuota::Set("erin", 8), -1);
      EXPECT_TRUE(Logged(std::string(kSettingsDBPath) +
                         " is missing, so it waits for another node's copy"));
    });
    EXPECT_TRUE(Eventually([&] { return cluster[0].Run(Rows) == sound; }));
    EXPECT_EQ(cluster[1].Run(Rows), sound);
    EXPECT_EQ(cluster[0].Run([] {
      const AsPackageUser package_user;
      return SenderQuota::Set("erin", 8);
    }),
              0);
    const std::string changed = cluster[0].Run(Rows);
    EXPECT_THAT(changed, testing::HasSubstr("'erin',8"));
    EXPECT_TRUE(Eventually([&] { return cluster[1].Run(Rows) == changed; }));
    sound = changed;
    cluster[0].Run([] {
      const AsPackageUser package_user;
      EXPECT_EQ(SenderQuota::DeleteList({"erin"}), 0);
    });
    sound = cluster[0].Run(Rows);
    ASSERT_TRUE(Eventually([&] { return cluster[1].Run(Rows) == sound; }));
  }
}

// A change of the aliases that meets their damage, and fails.
void ChangeTheDamagedAliases() {
  const AsPackageUser package_user;
  Alias aliases(kAliasDb);
  ASSERT_EQ(aliases.load(), 0);
  EXPECT_EQ(aliases.addMember({1, "support"}, {{"bob", kMemberUser}}), -1);
}

// The member that member 0 asks first for a copy: the first other node in the cluster's list of
// backend peers, of three. 0 if it is none of them.
size_t FirstPeerOfMember0(const Cluster& cluster) {
  const std::string first = cluster[0].Run([] {
    std::vector<std::string> peers;
    ZARVMailNodeCluster().listBackendPeers(peers);
    std::erase(peers, ZARVMailNodeCluster::getHostID());
    return peers.empty() ? std::string() : peers.front();
  });
  return first == cluster.id(1) ? 1 : first == cluster.id(2) ? 2 : 0;
}

// The first other node is down: the copy comes from one that is up.
TEST(Replication, DamagedCopyComesFromAPeerThatIsUp) {
  const Cluster cluster(3);
  cluster[0].Run(StoreOneInEachList);
  const std::string sound = cluster[0].Run(Rows);
  ASSERT_TRUE(Eventually([&] { return cluster[2].Run(Rows) == sound; }));
  const size_t first = FirstPeerOfMember0(cluster);
  ASSERT_NE(first, 0u);
  cluster[first].KillAll();
  // Once the cluster knows that it is down.
  ASSERT_TRUE(Eventually([&] {
    return !cluster[0].Run([&] {
      return OrvexaServerBACKENDWrap().exist("service_status/tarnwell_service_balancer/" +
                                             cluster.id(first));
    });
  }));

  cluster[0].Run([] {
    DamageTree(kAliasDb, "alias_info_table");
    ChangeTheDamagedAliases();
  });
  EXPECT_TRUE(Eventually([&] { return cluster[0].Run(Rows) == sound; }));

  // With no other node up, nobody is asked; once one is up again, the next save asks it.
  const size_t second = 3 - first;
  cluster[second].KillAll();
  ASSERT_TRUE(Eventually([&] {
    return !cluster[0].Run([&] {
      return OrvexaServerBACKENDWrap().exist("service_status/tarnwell_service_balancer/" +
                                             cluster.id(second));
    });
  }));
  cluster[0].Run([] {
    ClearLog();
    DamageTree(kAliasDb, "alias_info_table");
    ChangeTheDamagedAliases();
    EXPECT_TRUE(Logged("No other node that is up has a copy of " + std::string(kAliasDb)));
  });
  cluster.Restart(second);
  cluster[0].Run([] {
    const AsPackageUser package_user;
    Alias aliases(kAliasDb);
    ASSERT_EQ(aliases.load(), 0);
    EXPECT_EQ(aliases.save(), -1);
  });
  EXPECT_TRUE(Eventually([&] { return cluster[0].Run(Rows) == sound; }));
}

// Holds back or lets go what the caller's node's dispatcher uploads, a copy asked for included.
void Dispatcher(const std::string& verb) {
  MustRun({std::string(kTargetDir) + "/scripts/cluster/dispatcher.sh", verb});
}

// While the job lives, a member whose dispatcher is stopped still reports that it is up, as its
// dispatcher would: only what it uploads is held back, however slowly the test goes on.
[[nodiscard]] Job<void> ReportsUp(const Node& member) {
  return member.Start([] {
    const std::string entry =
        "service_status/tarnwell_service_balancer/" + ZARVMailNodeCluster::getHostID();
    for (;;) {
      OrvexaServerBACKENDWrap().setKey(entry, "0", /*ttl=*/8);
      usleep(500000);
    }
  });
}

// A push that waits in member 0's queue while its database is damaged and replaced by a stand-in
// is not sent: member 1 keeps its rows.
TEST(Replication, AQueuedPushSendsNoStandIn) {
  const Cluster cluster(2);
  cluster[1].Run([] {
    const AsPackageUser package_user;
    EXPECT_EQ(SenderQuota::Set("bob", 5), 0);
  });
  cluster[1].Run(StoreOneInEachList);
  const std::string sound = cluster[1].Run(Rows);
  ASSERT_TRUE(Eventually([&] { return cluster[0].Run(Rows) == sound; }));

  cluster[1].Run([] { Dispatcher("stop"); });
  Job<void> member_1_up = ReportsUp(cluster[1]);
  cluster[0].Run([] {
    Dispatcher("stop");
    const AsPackageUser package_user;
    EXPECT_EQ(DomainSetting(kSettingsDBPath).CreateSettings(5), 0);
    // Counted as a change that the other node must have before it changes the store.
    EXPECT_EQ(SenderQuota::Set("dave", 7), 0);
  });
  // Met by another store, which asks for the copy under a key of its own.
  cluster[0].Run([] {
    ClearLog();
    DamageTree(kSettingsDBPath, "sender_quota_table");
    {
      const AsPackageUser package_user;
      EXPECT_EQ(SenderQuota::Set("carol", 6), -1);
    }
    ASSERT_TRUE(KeptAside(kSettingsDBPath));
    Dispatcher("start");
  });
  EXPECT_TRUE(Eventually([&] {
    return cluster[0].Run([] {
      return Logged(std::string("Not sending ") + kSettingsDBPath + ", which is a stand-in");
    });
  }));
  cluster[1].Run([] { Dispatcher("start"); });
  // The change that was in the damaged file is kept aside with it, and is on no node.
  EXPECT_TRUE(Eventually([&] { return cluster[0].Run(Rows) == sound; }));
  EXPECT_EQ(cluster[1].Run(Rows), sound);
  // Nor does any node wait for it: both go on changing the store, each on the other's change.
  for (const int node : {1, 0}) {
    cluster[node].Run([node] {
      const AsPackageUser package_user;
      EXPECT_EQ(SenderQuota::Set(node == 1 ? "erin" : "frank", 8), 0);
    });
  }
  const std::string changed = cluster[0].Run(Rows);
  EXPECT_NE(changed, sound);
  EXPECT_TRUE(Eventually([&] { return cluster[1].Run(Rows) == changed; }));
}

// The inode of a file: another one after the file has been replaced.
ino_t InodeOf(const std::string& path) {
  struct stat status = {};
  return stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// Member 0 asks a peer that has no sound copy either: that one says so and has the third, sound
// node send its copy, to member 0 alone.
TEST(Replication, ACopyAskedForComesOnlyFromASoundPeerAndOnlyToTheAsker) {
  const Cluster cluster(3);
  cluster[2].Run(StoreOneInEachList);
  const std::string sound = cluster[2].Run(Rows);
  ASSERT_TRUE(Eventually([&] { return cluster[0].Run(Rows) == sound; }));
  ASSERT_TRUE(Eventually([&] { return cluster[1].Run(Rows) == sound; }));
  const size_t unsound = FirstPeerOfMember0(cluster);
  ASSERT_NE(unsound, 0u);
  const size_t other = 3 - unsound;
  const auto inode = [] { return InodeOf(kAliasDb); };
  const ino_t sound_file = cluster[other].Run(inode);

  // Nobody on that node has met the damage, or the loss, yet.
  const struct {
    void (*spoil)();
    const char* said;
  } cases[] = {
      {[] { DamageTree(kAliasDb, "alias_info_table"); }, "no sound database"},
      {[] { Remove(kAliasDb); }, "missing"},
  };
  for (const auto& peer : cases) {
    SCOPED_TRACE(peer.said);
    cluster[unsound].Run([&] {
      ClearLog();
      peer.spoil();
    });
    cluster[0].Run([] {
      DamageTree(kAliasDb, "alias_info_table");
      ChangeTheDamagedAliases();
    });
    EXPECT_TRUE(Eventually([&] { return cluster[0].Run(Rows) == sound; }));
    EXPECT_TRUE(cluster[unsound].Run([&] {
      return Logged(std::string("Not sending ") + kAliasDb + ", which is " + peer.said);
    }));
    EXPECT_EQ(cluster[other].Run(Rows), sound);
    EXPECT_EQ(cluster[other].Run(inode), sound_file);

    // Once that peer meets its damage or loss, it gets a sound copy too.
    cluster[unsound].Run(ChangeTheDamagedAliases);
    EXPECT_TRUE(Eventually([&] { return cluster[unsound].Run(Rows) == sound; }));
    EXPECT_EQ(cluster[other].Run(inode), sound_file);
  }
}

// While member 0's copy of a database is a stand-in (member 1 holds back the copy it is asked for),
// a change of every store on it fails before it is written, and is not lost after the copy comes.
TEST(Replication, StandInRefusesChangesUntilThePeersCopyArrives) {
  const Cluster cluster(2);
  cluster[1].Run(StoreOneInEachList);
  const std::string sound = cluster[1].Run(Rows);
  ASSERT_TRUE(Eventually([&] { return cluster[0].Run(Rows) == sound; }));
  cluster[1].Run([] { Dispatcher("stop"); });
  std::optional<Job<void>> member_1_up(ReportsUp(cluster[1]));

  // Each database's first case meets its damage; every case is refused after that.
  const struct {
    const std::string& database;
    const char* damaged;
    int (*change)();
  } cases[] = {
      {kSettingsDBPath, "sender_quota_table", [] { return SenderQuota::Set("dave", 7); }},
      {kSettingsDBPath, nullptr,
       [] {
         return Access::getInstance(kSettingsDBPath)
             ->addAccess(Type::kSender, NameType::kDomain, "b.test", kAccessReject);
       }},
      {kSettingsDBPath, nullptr, [] { return DomainSetting(kSettingsDBPath).CreateSettings(4); }},
      {kAliasDb, "alias_info_table",
       [] {
         Alias aliases(kAliasDb);
         if (aliases.load() != 0 ||
             aliases.addMember({1, "support"}, {{"bob", kMemberUser}}) != 0) {
           return -1;
         }
         return aliases.save();
       }},
      {kGlobalAccessDb, "blacklist",
       [] {
         return GlobalAccess().AddBlacklist({0, true, kGlobalAccessDomain, "", "b.test", {}});
       }},
      {kDkimDb, "whitelist",
       [] {
         return DKIMSignWhitelist().Add({0, true, "", "192.0.2.0/24"});
       }},
      {kAttachmentDb, "attachment_filter_table", [] { return attachment_filter::Add({"zip2"}); }},
  };
  for (const auto& store : cases) {
    SCOPED_TRACE(store.database + " " + (store.damaged ? store.damaged : "after another store"));
    cluster[0].Run([&] {
      if (store.damaged) {
        DamageTree(store.database, store.damaged);
        const AsPackageUser package_user;
        ASSERT_EQ(store.change(), -1);
        ASSERT_TRUE(KeptAside(store.database));
      }
      ClearLog();
      const AsPackageUser package_user;
      EXPECT_EQ(store.change(), -1);
      EXPECT_TRUE(
          Logged("Not changing " + store.database + ", which waits for another node's copy"));
      EXPECT_TRUE(Logged("Asked another node for its copy of " + store.database));
    });
  }

  member_1_up.reset();
  cluster[1].Run([] { Dispatcher("start"); });
  EXPECT_TRUE(Eventually([&] { return cluster[0].Run(Rows) == sound; }));
  for (const auto& store : cases) {
    SCOPED_TRACE(store.database);
    EXPECT_EQ(cluster[0].Run([&] {
      const AsPackageUser package_user;
      return store.change();
    }),
              0);
  }
  const std::string changed = cluster[0].Run(Rows);
  EXPECT_THAT(changed, testing::HasSubstr("'dave',7"));
  EXPECT_TRUE(Eventually([&] { return cluster[1].Run(Rows) == changed; }));
}

// What one node's copy of a list holds, if it has one, and whether it holds all of `patterns`.
std::string Whitelist() {
  return Exists(kDkimDb) ? Sql(kDkimDb, "SELECT pattern FROM whitelist ORDER BY pattern;") : "";
}
bool HoldsAll(const std::string& rows, const std::vector<std::string>& patterns) {
  const std::string lines = "\n" + rows + "\n";
  return std::ranges::all_of(patterns, [&](const std::string& pattern) {
    return lines.find("\n" + pattern + "\n") != std::string::npos;
  });
}

int AddToWhitelist(const std::string& pattern) {
  const AsPackageUser package_user;
  return DKIMSignWhitelist().Add({0, true, "", pattern});
}

// Each store is changed on member 0, and then on member 1 before member 0's change has reached it:
// member 1's change is refused, as it would carry member 0's away. Once member 1 has that change,
// its own succeeds, and both are on both nodes.
TEST(Replication, ChangeOfACopyThatLacksAnotherNodesChangeWaitsForIt) {
  const Cluster cluster(2);
  cluster[0].Run(StoreOneInEachList);
  ASSERT_TRUE(Eventually([&] { return cluster[1].Run(Rows) == cluster[0].Run(Rows); }));
  const struct {
    const char* store;
    int (*first)();
    int (*second)();
    const char* first_row;
    const char* second_row;
  } cases[] = {
      {"whitelist", [] { return AddToWhitelist("10.1.0.0/16"); },
       [] { return AddToWhitelist("10.2.0.0/16"); }, "10.1.0.0/16", "10.2.0.0/16"},
      {"global lists",
       [] {
         return GlobalAccess().AddBlacklist({0, true, kGlobalAccessDomain, "", "a.test", {}});
       },
       [] {
         return GlobalAccess().AddBlacklist({0, true, kGlobalAccessDomain, "", "b.test", {}});
       },
       "'a.test'", "'b.test'"},
      {"attachment filter", [] { return attachment_filter::Add({"one"}); },
       [] { return attachment_filter::Add({"two"}); }, "'one'", "'two'"},
      {"sender quotas", [] { return SenderQuota::Set("ann", 11); },
       [] { return SenderQuota::Set("bob", 12); }, "'ann',11", "'bob',12"},
      {"aliases",
       [] {
         Alias aliases(kAliasDb);
         return aliases.load() == 0 && aliases.addMember({1, "sales"}, {{"ann", kMemberUser}}) == 0
                    ? aliases.save()
                    : -1;
       },
       [] {
         Alias aliases(kAliasDb);
         return aliases.load() == 0 &&
                        aliases.addMember({1, "support"}, {{"bob", kMemberUser}}) == 0
                    ? aliases.save()
                    : -1;
       },
       "'sales'", "'support'"},
  };
  for (const auto& store : cases) {
    SCOPED_TRACE(store.store);
    const auto change = [&](size_t member, int (*work)()) {
      return cluster[member].Run([&] {
        const AsPackageUser package_user;
        return work();
      });
    };
    cluster[1].Run([] { Dispatcher("stop"); });
    ASSERT_EQ(change(0, store.first), 0);
    cluster[1].Run([] { ClearLog(); });
    EXPECT_EQ(change(1, store.second), -1);
    EXPECT_TRUE(
        cluster[1].Run([] { return Logged("which lacks a change that another node has sent"); }));

    cluster[1].Run([] { Dispatcher("start"); });
    EXPECT_EQ(change(1, store.second), 0);
    const auto holds_both = [&](size_t member) {
      const std::string rows = cluster[member].Run(Rows);
      return rows.find(store.first_row) != std::string::npos &&
             rows.find(store.second_row) != std::string::npos;
    };
    EXPECT_TRUE(Eventually([&] { return holds_both(0) && holds_both(1); }));
  }

  // A change that is under way when the missing one arrives only waits for it.
  cluster[1].Run([] { Dispatcher("stop"); });
  ASSERT_EQ(cluster[0].Run([] { return AddToWhitelist("10.3.0.0/16"); }), 0);
  Job waiting = cluster[1].Start([] { return AddToWhitelist("10.4.0.0/16"); });
  cluster[1].Run([] { Dispatcher("start"); });
  EXPECT_EQ(waiting.Wait(), 0);
  const std::vector<std::string> all = {"10.1.0.0/16", "10.2.0.0/16", "10.3.0.0/16", "10.4.0.0/16"};
  EXPECT_TRUE(Eventually([&] {
    const std::string rows = cluster[0].Run(Whitelist);
    return HoldsAll(rows, all) && cluster[1].Run(Whitelist) == rows;
  }));
}

// A node that joins after a change of the list has no push on its way that brings it: its own
// change has another node's copy sent first, and keeps the earlier change.
TEST(Replication, ChangeOnANodeThatJoinedLaterKeepsTheChangesMadeBefore) {
  Cluster cluster(2);
  ASSERT_EQ(cluster[0].Run([] { return AddToWhitelist("10.1.0.0/16"); }), 0);
  const size_t joined = cluster.Join();
  EXPECT_EQ(cluster[joined].Run([] { return AddToWhitelist("10.2.0.0/16"); }), 0);
  EXPECT_TRUE(Eventually([&] {
    const std::string rows = cluster[0].Run(Whitelist);
    return HoldsAll(rows, {"10.1.0.0/16", "10.2.0.0/16"}) && cluster[1].Run(Whitelist) == rows &&
           cluster[joined].Run(Whitelist) == rows;
  }));
}

// Member 2's dispatcher holds the whitelist's lock (for a hook that waits) when the member is
// rebooted or cut off. The other members' changes are refused, not acknowledged and lost, until the
// lock has run out; and once member 2 is back, every node holds every change acknowledged with 0.
TEST(Replication, LockOfAMemberThatIsGoneRunsOutAndEveryAcknowledgedChangeArrives) {
  const std::string hook = "/var/packages/Orvexa-Server/target/backend_hook/scripts/hold.sh";
  enum Gone { kRebooted, kCutOff };
  for (const Gone gone : {kRebooted, kCutOff}) {
    SCOPED_TRACE(gone == kRebooted ? "rebooted" : "cut off");
    const Cluster cluster(3);
    ASSERT_EQ(cluster[0].Run([] { return AddToWhitelist("10.0.0.0/16"); }), 0);
    // The sender only checks where it is; member 1 has none, and goes without.
    for (const size_t member : {0, 2}) {
      cluster[member].Run([&] {
        WriteFile(hook,
                  "#!/bin/sh\ntouch /tmp/holding; until [ -e /tmp/go ]; do sleep 0.05; done\n");
        MustRun({"chmod", "755", hook});
      });
    }
    ASSERT_TRUE(cluster[0].Run([&] {
      const char* argv[] = {hook.c_str(), nullptr};
      return ZARVMailNodeCluster().setFile("tarnwell_dkim_sign_whitelist_db", kDkimDb, argv);
    }));
    ASSERT_TRUE(Eventually([&] { return cluster[2].Run([] { return Exists("/tmp/holding"); }); }));
    if (gone == kRebooted) {
      cluster[2].Reboot();
    } else {
      cluster[2].Run([] {
        MustRun(
            {"nft", "-f", "-"},
            "table inet cut {\n"
            "  chain in { type filter hook input priority -300; policy drop; iif lo accept; }\n"
            "  chain out { type filter hook output priority -300; policy drop; oif lo accept; }\n"
            "}\n");
      });
    }

    std::vector<std::string> acknowledged = {"10.0.0.0/16"};
    int next = 1;
    const auto add_on = [&](size_t member) {
      const std::string pattern = "10." + std::to_string(next++) + ".0.0/16";
      if (cluster[member].Run([&] { return AddToWhitelist(pattern); }) == 0) {
        acknowledged.push_back(pattern);
      }
    };
    ASSERT_TRUE(Eventually(
        [&] {
          add_on(0);
          add_on(1);
          return acknowledged.size() >= 5;
        },
        std::chrono::minutes(2)));

    if (gone == kRebooted) {
      cluster.Restart(2);
    } else {
      cluster[2].Run([] {
        MustRun({"nft", "delete", "table", "inet", "cut"});
        WriteFile("/tmp/go", "");
      });
    }
    EXPECT_TRUE(Eventually(
        [&] {
          const std::string rows = cluster[0].Run(Whitelist);
          return HoldsAll(rows, acknowledged) && cluster[1].Run(Whitelist) == rows &&
                 cluster[2].Run(Whitelist) == rows;
        },
        std::chrono::minutes(2)))
        << testing::PrintToString(acknowledged) << "\n"
        << cluster[0].Run(Whitelist) << "\n--\n"
        << cluster[1].Run(Whitelist) << "\n--\n"
        << cluster[2].Run(Whitelist) << "\n--\n"
        << cluster[2].Run([] {
             std::string holder;
             OrvexaServerBACKENDWrap().getKey(
                 "orvexa_server_lock/kv_file_upload/"
                 "file_upload_hook-tarnwell_dkim_sign_whitelist_db",
                 holder, true);
             return holder;
           });
  }
}

// Member 1's dispatcher is killed while it writes a pushed database beside its place (it waits for
// a writer of the old one). Its unfinished file is gone once it runs again, and a file of the same
// kind that somebody else made stays.
TEST(Replication, UnfinishedFileOfAKilledReceiverIsRemovedWhenItRunsAgain) {
  const Cluster cluster(2);
  ASSERT_EQ(cluster[0].Run([] { return AddToWhitelist("10.0.0.0/16"); }), 0);
  ASSERT_TRUE(Eventually([&] { return HoldsAll(cluster[1].Run(Whitelist), {"10.0.0.0/16"}); }));
  const std::string decoy = kEtc + ".tmp-notthepushs";
  cluster[1].Run([&] {
    WriteFile(decoy, "somebody else's");
    MustRun({"chmod", "000", decoy});
  });
  // The names, one a line.
  const auto unfinished = [] {
    std::string names;
    for (const std::string& name : ListDirectory(kEtc)) {
      if (name.starts_with(".tmp-") && name != ".tmp-notthepushs") names += name + "\n";
    }
    return names;
  };

  bool killed_midway = false;
  for (int pattern = 1; pattern <= 5 && !killed_midway; ++pattern) {
    Job writer = cluster[1].Start([] {
      RunProgram({"sqlite3", kDkimDb},
                 "BEGIN IMMEDIATE;\n.system touch /tmp/writing; until false; do sleep 1; done\n");
    });
    cluster[1].Run([] { ASSERT_TRUE(Eventually([] { return Exists("/tmp/writing"); })); });
    ASSERT_EQ(
        cluster[0].Run([&] { return AddToWhitelist("10." + std::to_string(pattern) + ".0.0/16"); }),
        0);
    ASSERT_TRUE(Eventually([&] { return !cluster[1].Run(unfinished).empty(); }));
    cluster[1].KillAll();
    killed_midway = !cluster[1].Run(unfinished).empty();
    cluster[1].Run([] { Remove("/tmp/writing"); });
    cluster.Restart(1);
  }
  ASSERT_TRUE(killed_midway);
  EXPECT_TRUE(Eventually([&] { return cluster[1].Run(unfinished).empty(); }));
  EXPECT_TRUE(cluster[1].Run([&] { return Exists(decoy); }));
  EXPECT_TRUE(Eventually([&] { return cluster[1].Run(Whitelist) == cluster[0].Run(Whitelist); }));
}

}  // namespace
