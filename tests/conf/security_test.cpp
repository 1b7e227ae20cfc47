/*
 * These tests drive the mail security settings through their save and load calls and compare the
 * outcome with the raw stored keys. They then check two readers of those settings: a view that
 * combines three settings objects into effective switches, and an analyzer that grades the stored
 * values. Keys put into the store directly stand for what an earlier save left behind.
 */
#include <zarvtarnwell/conf/analyzer.h>
#include <zarvtarnwell/conf/imap_pop3.h>
#include <zarvtarnwell/conf/security_ext.h>
#include <zarvtarnwell/core/exception.h>

#include "conf/fixture.h"

using namespace sandbox;
using namespace testing;
using namespace zarvtarnwell::conf;

namespace {

TEST(Settings, EachClassSavesAndLoadsItsKeys) {
  MakeOneNodeCluster();
  const AsPackageUser package_user;
  {
    ImapPop3Conf imap;
    SecurityConf security;
    MimeDefangConf filter;
    // The largest unsigned 64-bit value comes back changed if either direction goes through a
    // signed or a floating type.
    imap.mailbox_system_quota = ~0ull;
    // 7.25 has an exact binary form and fits into six decimals, so the exact comparison after
    // loading holds.
    security.spam_required_score = 7.25;
    filter.mimedefang_disclaimers = "two\nlines";
    ASSERT_THAT((std::array{imap.SaveSettings(), security.SaveSettings(), filter.SaveSettings()}),
                Each(0));
  }
  // The test assigns none of these three fields, so the stored texts pin the defaults and their
  // formats.
  EXPECT_EQ(Stored("fts_enabled"), "yes");
  EXPECT_EQ(Stored("spam_learn_threshold_non_spam"), "-1.000000");
  EXPECT_THAT(Stored("anti_virus_delete_template"),
              EndsWith("message.\n\nPlease ask the sender of the message to disinfect their "
                       "original version and\nsend you a clean copy.\n\nBest Regards,\n"
                       "System Administrator\n"));

  // Fresh objects are needed here, as the ones that were saved would still hold the values without
  // any load.
  ImapPop3Conf imap;
  SecurityConf security;
  MimeDefangConf filter;
  ASSERT_THAT((std::array{imap.LoadSettings(), security.LoadSettings(), filter.LoadSettings()}),
              Each(0));
  EXPECT_EQ(imap.mailbox_system_quota, ~0ull);
  EXPECT_EQ(security.spam_required_score, 7.25);
  EXPECT_EQ(filter.mimedefang_disclaimers, "two\nlines");
}

TEST(Settings, SavingFailsWithoutACluster) {
  EXPECT_EQ(MimeDefangConf().SaveSettings(), -1);
  EXPECT_TRUE(Logged("save config fail"));
}

TEST(SecurityView, BitdefenderSwitchesTheBuiltInFeaturesOff) {
  SecurityConf security;
  MimeDefangConf filter;
  SmtpConf smtp;
  // The view follows later changes to the three objects, so each step below only edits them and
  // asks again.
  const SecurityExt view(security, filter, smtp, /*load=*/false);
  const auto features = [&] {
    return std::vector{view.SpamUseAutoLearn(),
                       view.SpamReportEnable(),
                       view.ReportAutolearnEnable(),
                       view.SpamUseAutoWhitelist(),
                       view.SpamEnableDangerContentScan(),
                       view.SpamFindPhishingFraud(),
                       view.GreylistEnable()};
  };
  EXPECT_THAT(features(), Each(false));

  security.spam_auto_learn = security.spam_auto_whitelist = true;
  security.enable_dangerous_content_scan = smtp.greylist_enable = true;
  filter.spam_report_enable = filter.report_autolearn_enable = true;
  // The three learning and reporting features stay off until spam filtering is on as well, while
  // the other four need no such switch.
  EXPECT_THAT(features(), ElementsAre(false, false, false, true, true, true, true));
  security.spam_enable = true;
  security.spam_engine = "bitdefender";
  EXPECT_THAT(features(), Each(true));

  // Naming bitdefender as the spam engine left everything on above; it is the anti-virus engine
  // that turns the features off.
  security.anti_virus_engine = "bitdefender";
  EXPECT_THAT(features(), Each(false));
  EXPECT_TRUE(view.BitDefenderEnabled());
  security.spam_enable = false;
  EXPECT_FALSE(view.BitDefenderEnabled());
}

TEST(SecurityView, LoadsOnlyWhatIsMissingAndFailsUntilAllIsThere) {
  Store("spam_auto_whitelist", "yes");
  SecurityExt view(/*load=*/false);
  EXPECT_THROW(view.LoadSettings(), zarvtarnwell::LogException);
  EXPECT_THROW(view.LoadSettings(), zarvtarnwell::LogException);
  EXPECT_TRUE(Logged("(3005)"));

  StoreEmptySmtpLists();
  // The first attempt already read "yes" for this key. The view still reports it after the third
  // call, so a part that was loaded is not read again, even when a later part failed.
  Store("spam_auto_whitelist", "no");
  Store("greylist_enable", "yes");
  view.LoadSettings();
  EXPECT_TRUE(view.IsLoaded() && view.SpamUseAutoWhitelist() && view.GreylistEnable());
}

TEST(Analyzer, GradesEachSwitchThatCounts) {
  std::list<Analyzer::Result> results;
  EXPECT_EQ(Analyzer().Analyze(results), 0);
  EXPECT_THAT(results, AllOf(SizeIs(8), Each(FieldsAre(Ne("restrict_sender"), "warning"))));

  Store("smtp_auth_enabled", "yes");
  Store("spam_enable", "Yes");
  Analyzer().Analyze(results);
  // Results are appended: 8 from the first run and 9 from this one, where restrict_sender joins
  // because authentication is on. The capitalised "Yes" earns no good grade, which leaves exactly
  // one.
  EXPECT_THAT(results, AllOf(SizeIs(8 + 9), Contains(FieldsAre("restrict_sender", "warning")),
                             Contains(FieldsAre("smtp_auth_enabled", "good")),
                             Contains(FieldsAre(_, "good")).Times(1)));
}

}  // namespace
