#include <zarvtarnwell/conf/settings_db.h>
#include <zarvtarnwell/policy/alias.h>
#include <zarvtarnwell/policy/attachment_filter.h>
#include <zarvtarnwell/policy/dkim_sign_whitelist.h>
#include <zarvtarnwell/policy/domain_usage_setting.h>
#include <zarvtarnwell/policy/global_access.h>
#include <zarvtarnwell/policy/sender_quota.h>

#include "common.h"

namespace {

using namespace MultipleDomain;
using namespace zarvtarnwell;

TEST(Replication, ChangesOnOneNodeAreReadOnAnother) {
  const Cluster cluster(2);
  const auto arrives = [&](auto is_there) {
    return Eventually([&] { return cluster[0].Run(is_there); });
  };

  cluster[1].Run([] {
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
  });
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

}  // namespace
