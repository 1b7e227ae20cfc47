/*
 * Saves Reporter settings and loads them back, then checks what loading requires and how failures
 * are reported. Saving needs a cluster, while loading works from the stored mail settings alone.
 */
#include <zarvtarnwell/cluster/config_store.h>
#include <zarvtarnwell/report/reporter.h>

#include <gmock/gmock.h>

#include "support/cluster.h"
#include "support/sandbox.h"

namespace {

using namespace sandbox;
using testing::FieldsAre;

TEST(Reporter, SavedSettingsLoadAgain) {
  MakeOneNodeCluster();
  const AsPackageUser package_user;
  ASSERT_EQ(mailConfSet({{"smtp_port", "2525"}, {"smtp_main_domain", "example.org"}}), 0);

  // The second round overwrites the first, so false, an empty recipient and hour 0 must really be
  // written; skipping them would leave the old values.
  for (const bool enabled : {true, false}) {
    Reporter saved;
    saved.SetEnable(enabled);
    saved.SetRcpt("jörg@example.org", /*first=*/true);
    saved.SetRcpt(enabled ? "o'neil@example.org" : "", /*first=*/false);
    saved.SetTime({enabled ? 23u : 0u, 5});
    saved.SaveSetting();

    const Reporter loaded = Reporter::LoadSetting();
    EXPECT_EQ(loaded.IsEnabled(), enabled);
    EXPECT_EQ(loaded.GetRcpt(true), "jörg@example.org");
    EXPECT_EQ(loaded.GetRcpt(false), saved.GetRcpt(false));
    EXPECT_THAT(loaded.GetReportTime(), FieldsAre(enabled ? 23u : 0u, 5u));
    // The address is built from the main domain and the port below comes from smtp_port, both
    // stored above.
    EXPECT_THAT(loaded.GetSender(), FieldsAre("Orvexa", "mail-report@example.org"));
    EXPECT_THAT(loaded.GetSMTP(), FieldsAre("localhost", 2525));
  }
}

TEST(Reporter, LoadingNeedsThePortAndNothingElse) {
  // Has to run before the loop stores a port.
  EXPECT_THAT(Reporter::LoadSetting, testing::ThrowsMessage<std::runtime_error>(
                                         testing::StrEq("load report setting fail")));
  // "Yes" does not count as enabled, and "30min" is read as 30.
  for (const auto& [key, value] : std::map<std::string, std::string>{
           {"smtp_port", "25"}, {"report_enable_report", "Yes"}, {"report_time_min", "30min"}}) {
    // No cluster exists in this test, hence no sync.
    ASSERT_EQ(mailConfSet(key, value, /*sync=*/false), 0);
  }
  const Reporter loaded = Reporter::LoadSetting();
  EXPECT_FALSE(loaded.IsEnabled());
  EXPECT_EQ(loaded.GetRcpt(true), "");
  EXPECT_THAT(loaded.GetReportTime(), FieldsAre(0u, 30u));
}

TEST(Reporter, SavingWithoutAClusterThrowsAText) {
  // The thrown value is a plain C string, which a handler for std::exception would not catch.
  try {
    Reporter().SaveSetting();
    FAIL() << "nothing was thrown";
  } catch (const char* text) {
    EXPECT_STREQ(text, "save config fail");
  }
}

}  // namespace
