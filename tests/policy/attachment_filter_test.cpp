/*
 * Checks the stored list of attachment extensions and the rule built from it, which is judged by
 * running grep -E on sample names. The first and last tests count on 35 entries at the start. A
 * change can return -1 and still be stored, so results and contents are checked separately.
 */
#include <zarvtarnwell/policy/attachment_filter.h>

#include "common.h"

namespace {

using namespace zarvtarnwell::attachment_filter;

const std::string kDatabase = kEtc + "attachment_filter.db";

TEST(AttachmentFilter, RuleMatchesTheListedExtensions) {
  MakeOneNodeCluster();
  const AsPackageUser package_user;
  std::list<std::string> entries;
  EXPECT_EQ(GetList(entries, ""), 35);
  // GetList appends and returns the size of the list: 35 entries plus one match for VB, found
  // regardless of case, make 36.
  EXPECT_EQ(GetList(entries, "VB"), 36);
  EXPECT_EQ(entries.back(), "vb[es]");

  EXPECT_EQ(Add({}), -1);
  EXPECT_EQ(Add({"tar.gz", "bat"}), 0);
  EXPECT_EQ(Delete({"cmd", "absent"}), 0);
  std::string rule;
  ASSERT_EQ(GetFilterRule(rule), 0);
  // abat and a.tarxgz show that dots are literal, a.bat.txt that the extension must end the name.
  EXPECT_EQ(
      MustRun({"grep", "-E", rule}, "a.bat\nabat\na.bat.txt\na.cmd\na.vbs\na.tar.gz\na.tarxgz\n"),
      "a.bat\na.vbs\na.tar.gz");
}

TEST(AttachmentFilter, ChangeThatCannotBeSentFailsButStays) {
  for (const std::string& entry : kAwkwardTexts) {
    EXPECT_EQ(Add({entry}), -1);
    std::list<std::string> entries;
    EXPECT_EQ(GetList(entries, entry), 1);
    EXPECT_THAT(entries, ElementsAre(entry));
  }
}

TEST(AttachmentFilter, UnreadableListGivesNoRule) {
  std::list<std::string> entries;
  ASSERT_EQ(GetList(entries, ""), 35);
  DamageSchema(kDatabase);
  const std::string damaged = ReadFile(kDatabase);
  std::string rule = "previous";
  EXPECT_EQ(GetList(entries, ""), -1);
  EXPECT_EQ(GetFilterRule(rule), -1);
  EXPECT_EQ(Add({"exe"}), -1);
  EXPECT_TRUE(ReadFile(kDatabase) == damaged);

  Remove(kDatabase);
  MakeDirectory(kDatabase);
  EXPECT_EQ(GetFilterRule(rule), -1);
  EXPECT_EQ(rule, "previous");
}

}  // namespace
