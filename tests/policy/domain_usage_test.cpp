/*
 * Tests DomainSetting, which keeps switches and limits per domain in two tables of the settings
 * database and mirrors them as keys under virtual_domain. A change reaches the database at once,
 * but its keys follow when the object is destroyed, so blocks and temporaries decide when Mirror
 * can see them. SetAllRedisKey and CleanupRedisKey write and remove the keys of all domains. The
 * last tests replace or damage the database file under a living object.
 */
#include <zarvtarnwell/policy/domain_usage_setting.h>

#include <zarvtarnwell/cluster/backendWrapper.h>
#include <zarvtarnwell/conf/settings_db.h>
#include <zarvtarnwell/core/DBHandler.h>

#include "common.h"

namespace {

using namespace MultipleDomain;
using testing::Pair;
using ZARV::ORVEXA_SERVER::OrvexaServerBACKENDWrap;
using zarvtarnwell::kSettingsDBPath;
using zarvtarnwell::kSettingsDBScript;

// The backend's keys of all domains, with their values.
std::map<std::string, std::string> Mirror() {
  OrvexaServerBACKENDWrap backend;
  std::vector<std::string> names;
  backend.ls("virtual_domain", names);
  std::map<std::string, std::string> mirror;
  for (const std::string& name : names) {
    // mirror[name] inserts the name before the read, so a key that cannot be read stays in the map
    // instead of vanishing from the comparison.
    backend.getKey("virtual_domain/" + name, mirror[name], true);
  }
  return mirror;
}

TEST(DomainUsage, KnownDomainGetsItsDefaultsWhenFirstRead) {
  ServeAccounts();
  // The setting lists domains as id/name. Domain 3 is known and gets defaults; 4 is not, so its
  // read fails and stores no row.
  StoreSetting("virtual_multiple_domain", "3/three.test");
  DomainSetting settings(kSettingsDBPath);
  std::map<RT_KEYSET, int> values;
  EXPECT_EQ(settings.GetRateSettings(4, values), -1);
  EXPECT_TRUE(Logged("Get domain[4] info fail"));
  EXPECT_EQ(settings.GetRateSettings(3, values), 0);
  EXPECT_THAT(values, ElementsAre(Pair(RT_ATTACH, 10), Pair(RT_QUOTA, 500), Pair(RT_FLOW, 2000),
                                  Pair(RT_MAIL_SIZE, 10), Pair(RT_CATCH_ALL, -1)));
  EXPECT_EQ(Sql(kSettingsDBPath, "SELECT * FROM multi_domain_enable_table;"), "3|0|0|0|1|0");
}

TEST(DomainUsage, ChangesAreMirroredWhenTheObjectGoes) {
  MakeOneNodeCluster();
  const AsPackageUser package_user;
  {
    DomainSetting settings(kSettingsDBPath);
    EXPECT_EQ(settings.CreateSettings(3), 0);
    // The unknown key 9 is passed over: the call succeeds and no key for it appears below.
    EXPECT_EQ(settings.UpdateEnableSettings(3, {{EN_QUOTA, true}, {EN_KEYSET(9), true}}), 0);
    EXPECT_EQ(settings.UpdateRateSettings(3, {{RT_QUOTA, 800}, {RT_CATCH_ALL, 1027}}), 0);
    // Creating settings that exist must keep them: 800 and 1027 reach the mirror, not the defaults
    // 500 and -1.
    EXPECT_EQ(settings.CreateSettings(3), 0);
    EXPECT_THAT(Mirror(), IsEmpty());
  }
  const std::map<std::string, std::string> expected = {
      {"enable_attachment-3", "no"},    {"enable_daily_quota-3", "yes"},
      {"enable_outbound_flow-3", "no"}, {"enable_auto_forward-3", "yes"},
      {"enable_catch_all-3", "no"},     {"attachment_limit-3", "10"},
      {"daily_quota_limit-3", "800"},   {"outbound_flow_limit-3", "2000"},
      {"mail_size_limit-3", "10"},      {"catch_all-3", "1027"}};
  EXPECT_EQ(Mirror(), expected);

  // Each temporary is destroyed at the end of its statement, so both have mirrored before the next
  // check. 33 begins with 3, and removing its keys must leave those of domain 3.
  EXPECT_EQ(DomainSetting(kSettingsDBPath).CreateSettings(33), 0);
  EXPECT_EQ(DomainSetting(kSettingsDBPath).DelSettings(33), 0);
  EXPECT_EQ(Mirror(), expected);
  EXPECT_EQ(Sql(kSettingsDBPath, "SELECT domain_id FROM multi_domain_rate_table;"), "3");
}

// The calls of one object on domain 3 end in a deletion, and domain 4 never had settings. Both are
// domains of the SMTP settings, so reading either would create its defaults.
TEST(DomainUsage, DestructorLeavesWhatTheObjectLeft) {
  MakeOneNodeCluster();
  ServeAccounts();
  StoreSetting("virtual_multiple_domain", "3/three.test, 4/four.test");
  const AsPackageUser package_user;
  EXPECT_EQ(DomainSetting(kSettingsDBPath).CreateSettings(3), 0);
  ASSERT_EQ(Mirror().size(), 10);
  {
    DomainSetting settings(kSettingsDBPath);
    EXPECT_EQ(settings.CreateSettings(3), 0);
    EXPECT_EQ(settings.UpdateRateSettings(3, {{RT_QUOTA, 900}}), 0);
    EXPECT_EQ(settings.DelSettings(3), 0);
    // An update of a domain without rows succeeds but inserts nothing.
    EXPECT_EQ(settings.UpdateRateSettings(4, {{RT_QUOTA, 900}}), 0);
  }
  for (const char* table : {"multi_domain_enable_table", "multi_domain_rate_table"}) {
    EXPECT_EQ(Sql(kSettingsDBPath, std::string("SELECT * FROM ") + table + ";"), "") << table;
  }
  EXPECT_THAT(Mirror(), IsEmpty());
}

TEST(DomainUsage, AllKeysAreWrittenAndCleanedUp) {
  MakeOneNodeCluster();
  StoreSetting("virtual_multiple_domain", "1/one.test, 2/two.test");
  ASSERT_TRUE(OrvexaServerBACKENDWrap().setKey("virtual_domain/foreign", "stays", 0));
  EXPECT_EQ(DomainSetting(kSettingsDBPath).SetAllRedisKey(), 0);
  // Two domains with ten keys each, five switches and five limits, plus the foreign key make 21.
  // The clean-up then has to spare the foreign one.
  EXPECT_EQ(Mirror().size(), 21);
  EXPECT_EQ(DomainSetting(kSettingsDBPath).CleanupRedisKey(), 0);
  EXPECT_THAT(Mirror(), ElementsAre(Pair("foreign", "stays")));
}

// What waits for another node's copy would put its empty rows over the cluster's.
TEST(DomainUsage, StandInIsNeitherMirroredNorSent) {
  MakeOneNodeCluster();
  ServeAccounts();
  StoreSetting("virtual_multiple_domain", "3/three.test");
  const AsPackageUser package_user;
  ASSERT_EQ(
      DBHandler(kSettingsDBPath, kSettingsDBScript).regenDB(DBHandler::Regeneration::kStandIn), 0);
  EXPECT_EQ(DomainSetting(kSettingsDBPath).CreateSettings(3), -1);
  EXPECT_TRUE(Logged(std::string("Not changing ") + kSettingsDBPath +
                     ", which waits for another node's copy"));
  EXPECT_EQ(DomainSetting(kSettingsDBPath).SetAllRedisKey(), -1);
  EXPECT_THAT(Mirror(), IsEmpty());
  EXPECT_TRUE(Logged(std::string("Not sending ") + kSettingsDBPath +
                     ", which waits for another node's copy"));
  EXPECT_FALSE(Logged("Into setFile"));
}

TEST(DomainUsage, ChangeGoesIntoTheDatabaseThatAnotherNodeSent) {
  DomainSetting settings(kSettingsDBPath);
  ASSERT_EQ(settings.CreateSettings(3), 0);
  MustRun({"cp", kSettingsDBPath, kEtc + "arriving"});
  // The move puts a new file at the path after the object has used the old one. A write through a
  // handle on the old file would succeed yet be lost, so the value is read back by path.
  MustRun({"mv", kEtc + "arriving", kSettingsDBPath});
  EXPECT_EQ(settings.UpdateRateSettings(3, {{RT_QUOTA, 800}}), 0);
  EXPECT_EQ(Sql(kSettingsDBPath, "SELECT rt_quota FROM multi_domain_rate_table;"), "800");
}

// Alone, a node goes on from the creation script, and keeps the damaged file. The change that met
// the damage regenerates at once: callers make an object for each change.
TEST(DomainUsage, CorruptChangeFailsAndRegeneratesAtOnce) {
  DomainSetting settings(kSettingsDBPath);
  DamageTree(kSettingsDBPath, "multi_domain_enable_table");
  const std::string damaged = ReadFile(kSettingsDBPath);
  // The failing change is not repeated: it returns -1, but the regeneration is done by then, so
  // the next call on the same object works.
  EXPECT_EQ(settings.CreateSettings(3), -1);
  EXPECT_TRUE(Logged("tarnwell db corrupt, need regen"));
  EXPECT_EQ(settings.GetError(), 0);
  EXPECT_EQ(settings.CreateSettings(3), 0);
  EXPECT_EQ(Sql(kSettingsDBPath, "SELECT domain_id FROM multi_domain_rate_table;"), "3");
  EXPECT_EQ(Sql(kSettingsDBPath, "PRAGMA application_id;"), "0");

  std::vector<std::string> kept;
  for (const std::string& name : ListDirectory(kEtc)) {
    if (name.starts_with("tarnwell.db.damaged-")) kept.push_back(kEtc + name);
  }
  ASSERT_THAT(kept, testing::SizeIs(1));
  EXPECT_EQ(ReadFile(kept[0]), damaged);
  EXPECT_TRUE(
      Logged(std::string("Kept the damaged database ") + kSettingsDBPath + " as " + kept[0]));
}

TEST(DomainUsage, FailedRegenerationIsAFailure) {
  DomainSetting settings(kSettingsDBPath);
  DamageTree(kSettingsDBPath, "multi_domain_enable_table");
  MustRun({"chmod", "555", kEtc});
  // Root is not bound by mode bits, so the switch of user comes after chmod and before the change;
  // the directory then refuses new files.
  const AsPackageUser package_user;
  EXPECT_EQ(settings.CreateSettings(3), -1);
  // The error stays with the object: even an update without values fails now.
  EXPECT_EQ(settings.UpdateRateSettings(3, {}), -1);
  EXPECT_TRUE(Logged("DomainSetting internal error"));
  EXPECT_EQ(settings.GetError(), -2);
  EXPECT_EQ(DomainSetting("").CreateSettings(3), -1);
}

}  // namespace
