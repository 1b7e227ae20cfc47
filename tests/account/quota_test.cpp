/*
 * Checks how mailbox limits and warnings set for users, groups and the whole system become one
 * value per account. The setters store rows, GenerateUserConf works out the values and publishes
 * them to Redis, and the lookups read the published result, so a new setting shows only after that
 * call. The fixture gives its tests one node with local accounts, the cluster tests start two
 * nodes and move between them with Run, and the last test covers the text form of sizes. Lookups
 * from C go through UsageFromC.
 */
#include <zarvtarnwell/account/control/mailbox_quota.h>
#include <zarvtarnwell/account/lib_c_interface.h>
#include <zarvtarnwell/conf/smtp_ext.h>
#include <zarvtarnwell/core/utils/text.h>
#include <zarvtarnwell/db_query/provider.h>
#include <zarvtarnwell/platform/package/paths.h>

#include <algorithm>

#include "account/fixture.h"

// The result points into one static buffer, so the next call overwrites it. Compare it at once or
// copy it into a std::string.
extern "C" const char* UsageFromC(const char* user);

namespace {

using namespace sandbox;
using namespace testing;
using namespace zarvtarnwell;
using namespace zarvtarnwell::account;
using zarvsdk::ZarvGroup;
using zarvsdk::ZarvUser;

constexpr unsigned long long kGiB = 1ULL << 30;

// The command is pasted into a shell line, so an argument holding characters such as | needs its
// own quotes. The password travels in the environment variable that redis-cli reads.
std::string Redis(const std::string& command) {
  return MustShell("REDISCLI_AUTH=" + std::string(kBackendPassword) + " redis-cli -p " +
                   std::to_string(kBackendPort) + " " + command);
}

class Quota : public Test {
 protected:
  // The members below are constructed before this body runs, so their constructors cannot count on
  // the cluster or on ServeAccounts.
  Quota() {
    MakeOneNodeCluster();
    ServeAccounts();
  }

  const ZarvUser alice_{"alice"};
  const ZarvUser bob_{"bob"};
  const ZarvGroup staff_{"staff"};
};

TEST_F(Quota, OwnValueGoesBeforeTheLargestGroupAndThatBeforeTheSystem) {
  // Dave belongs to the group through his primary gid and appears in no member list.
  AddUser({.name = "dave", .gid = AddGroup("primary")});
  AddUser({.name = "erin@example.org"});
  // The member is spelt ALICE while the account is alice, and one member does not exist. Alice
  // must still get this group's limit.
  AddGroup("big", {"ALICE", "erin@example.org", "nobody-at-all"});
  StoreSetting("mailbox_system_quota", std::to_string(7 * kGiB));
  StoreSetting("mailbox_system_quota_warning", "77");
  Redis("HSET quota:usage alice 1536");

  const AsPackageUser package_user;
  MailboxQuota quota;
  quota.SetGroupQuotaLimit({ZarvGroup("big")}, 5 * kGiB);
  quota.SetGroupQuotaLimit({staff_, ZarvGroup("primary")}, 2 * kGiB);
  quota.SetGroupQuotaWarning({staff_}, 500);
  quota.SetUserQuotaLimit({bob_}, 0);
  quota.SetUserQuotaLimit({ZarvUser("admin")}, ~0ULL);
  quota.SetUserQuotaWarning({alice_}, 0);
  // Setting a value does not publish it: the lookup answers 0 until GenerateUserConf has run.
  EXPECT_EQ(GetResultUserQuotaLimit("alice"), 0) << "nothing is published yet";
  quota.GenerateUserConf();

  // The 1536 bytes stored above are 1.5 KiB. Usage is shown with two decimals, a limit without
  // them.
  EXPECT_STREQ(UsageFromC("alice"), "0: 1.50K of 5G");
  EXPECT_STREQ(UsageFromC("carol"), "0: 0.00B of 0B");
  // No second GenerateUserConf follows, so the system values are applied at lookup and are not
  // part of what was published.
  StoreSetting("mailbox_enable_system_quota", "yes");
  // Alice is in big (5 GiB) and staff (2 GiB) and gets the larger. Bob's own limit of 0 gives way
  // to the system's 7 GiB, whereas Alice's own warning of 0 stands against the 500 of staff and
  // the 77 of the system. Dave's group has a limit but no warning, so he gets 2 GiB and 77.
  const struct {
    const char* user;
    unsigned long long limit, warning;
  } kCases[] = {{"alice", 5 * kGiB, 0}, {"bob", 7 * kGiB, 500}, {"carol", 7 * kGiB, 77},
                {"dave", 2 * kGiB, 77}, {"admin", ~0ULL, 77},   {"erin@example.org", 7 * kGiB, 77}};
  for (const auto& [user, limit, warning] : kCases) {
    EXPECT_EQ(GetResultUserQuotaLimit(user), limit) << user;
    EXPECT_EQ(GetResultUserQuotaWarning(user), warning) << user;
  }
  auto table =
      quota.DumpResultByteInfo(kQuotaLimitKey, conf::SmtpExt().EnumLowerCaseNameToUserMap());
  // The dump shows the value before the system's is applied, and where it came from: Bob still has
  // the 0 set for him, though his lookup gives 7 GiB.
  EXPECT_THAT(table["alice"], FieldsAre(5 * kGiB, "5368709120", "group"));
  EXPECT_THAT(table["bob"], FieldsAre(0, "0", "user"));
}

TEST_F(Quota, ListAndClearTouchOneKeyOfTheGivenAccounts) {
  // Matches exactly one record with this text. The four settings get different numbers, so a
  // mix-up of user with group or limit with warning shows.
  const auto value = [](const char* text) { return ElementsAre(Field(&UGRecord::prop_val, text)); };
  MailboxQuota quota;
  quota.SetUserQuotaLimit({alice_, bob_}, 1);
  quota.SetUserQuotaWarning({alice_, bob_}, 2);
  quota.SetGroupQuotaLimit({staff_}, 3);
  quota.SetGroupQuotaWarning({staff_}, 4);
  EXPECT_THAT(quota.ListUserQuotaLimit({alice_}), value("1"));
  EXPECT_THAT(quota.ListUserQuotaWarning({alice_}), value("2"));
  EXPECT_THAT(quota.ListGroupQuotaLimit({staff_}), value("3"));
  EXPECT_THAT(quota.ListGroupQuotaWarning({staff_}), value("4"));
  EXPECT_THAT(quota.ListUserQuotaWarning({}), IsEmpty());
  // Publishes Alice's limit and Bob's warning first, so that the second run has something to take
  // away.
  quota.GenerateUserConf();

  quota.ClearUserQuotaLimit({alice_});
  quota.ClearUserQuotaWarning({bob_});
  // An empty list clears nothing. The warning of staff stays 4, and Bob falls back to it below
  // once his own is cleared.
  quota.ClearGroupQuotaWarning({});
  quota.ClearGroupQuotaLimit({staff_});
  quota.GenerateUserConf();
  // Alice has neither a limit of her own nor one from staff any more, so her field is gone from
  // the hash instead of being 0.
  EXPECT_EQ(Redis("HGETALL quota:limit"), "bob\n1");
  EXPECT_EQ(Redis("HMGET quota:warning alice bob"), "2\n4");
}

TEST_F(Quota, BadRowLeavesThePublishedValuesAndRefreshDropsVanishedAccounts) {
  MailboxQuota quota;
  quota.SetUserQuotaLimit({alice_, bob_}, 10);
  quota.SetGroupQuotaLimit({staff_}, 20);
  quota.GenerateUserConf();

  // The field is quoted because | would start a pipe in the shell. The value is no number, which
  // stops the whole run before anything is published.
  Redis("HSET quota:settings 'uid|1028|mailbox_quota_warning_byte' lots");
  EXPECT_THROW(quota.GenerateUserConf(), std::invalid_argument);
  MustShell("sed -i '/^bob:/d; /^carol:/d' /etc/passwd; sed -i /^staff:/d /etc/group");
  EXPECT_THAT([&] { quota.GenerateUserConf(); }, ThrowsCode(ErrorCode::kGroupGetByGID));
  // Both failed runs left the first run's values in place, 10 for each, the users' own limit
  // having gone before the 20 of staff.
  EXPECT_EQ(Redis("HMGET quota:limit alice bob"), "10\n10");

  // With no account found at all, Refresh gives up before deleting, so a directory that cannot be
  // reached is not taken for one whose accounts have all vanished. The three rows counted below
  // are the two limits and the row for uid 1028.
  ServeAccounts("ldap", "unreachable.example");
  EXPECT_THAT([&] { quota.Refresh(); }, ThrowsCode(ErrorCode::kInternal, "existing_uids is empty"));
  AddUser({.name = "erin@unreachable.example"});
  EXPECT_THAT([&] { quota.Refresh(); }, ThrowsCode(ErrorCode::kInternal, "existing_gids is empty"));
  EXPECT_EQ(Sql(kAccountDBPath, "SELECT count(*) FROM user_prop"), "3");

  ServeAccounts();
  quota.Refresh();
  // Both queries together print one line: Alice's row is left, and the rows of the removed users
  // and of staff are gone.
  EXPECT_EQ(Sql(kAccountDBPath, "SELECT uid FROM user_prop; SELECT gid FROM group_prop"), "1026");
  EXPECT_EQ(Redis("HGETALL quota:limit"), "alice\n10");
}

TEST_F(Quota, BackendFailureIsNeitherSuccessNorNoLimit) {
  MailboxQuota quota;
  quota.SetUserQuotaLimit({alice_}, 10);
  const auto generate = [&] { quota.GenerateUserConf(); };

  // Redis now refuses HSET alone, so reading the settings still works and the failure comes at
  // publishing.
  Redis("ACL SETUSER default -hset");
  EXPECT_THAT(generate, ThrowsCode(ErrorCode::kInternal, "quota limit of alice"));

  StopBackend();
  // What this node's copy holds would be published over what the others set.
  EXPECT_THAT(generate,
              ThrowsCode(ErrorCode::kInternal, "Failed to read the mailbox quotas of the cluster"));
  EXPECT_THAT([] { MailboxQuota().SetUserQuotaLimit({ZarvUser("bob")}, 1); },
              ThrowsCode(ErrorCode::kInternal, "Failed to share the mailbox quota settings"));
  EXPECT_TRUE(Logged("The mailbox quotas of the other nodes are not known"));
  // The setter that could not share Bob's limit must not leave it in this node's database either.
  EXPECT_EQ(Sql(kAccountDBPath, "SELECT count(*) FROM user_prop WHERE uid = 1027"), "0");
  EXPECT_THROW(GetResultUserQuotaLimit("alice"), std::runtime_error);
  // Both buffers started as "?", so a failed call shows no figure that could be read as a limit of
  // 0.
  EXPECT_STREQ(UsageFromC("alice"), "-1: ? of ?");
  EXPECT_TRUE(Logged("Failed to GetUsageAndLimitInfo for user [alice]: Unexpected exception."));
}

TEST(QuotaCluster, ReplicaWritesToTheMaster) {
  const Cluster cluster(2);
  cluster[1].Run([] {
    ServeAccounts();
    MailboxQuota quota;
    quota.SetGroupQuotaLimit({ZarvGroup("staff")}, 3 * kGiB);
    quota.Refresh();
  });
  // The limit set on member 1 counts on member 0. The text is copied into a string because the
  // static buffer belongs to the process that filled it.
  EXPECT_EQ(cluster[0].Run([] { return std::string(UsageFromC("bob")); }), "0: 0.00B of 3G");
}

// Each node keeps the settings in an account database of its own: the node that publishes last
// must not decide everybody's quotas, and each node lists what any node set.
TEST(QuotaCluster, WhatAnyNodeSetsHoldsAndIsListedOnEveryNode) {
  const Cluster cluster(2);
  // Sorted, because the order in which the records come is not part of what is tested.
  const auto listed = [] {
    std::vector<std::string> rows;
    for (const UserRecord& row : MailboxQuota().ListUserQuotaLimit(
             {ZarvUser("alice"), ZarvUser("bob"), ZarvUser("carol")})) {
      rows.push_back(std::to_string(row.id) + "=" + row.prop_val);
    }
    std::ranges::sort(rows);
    return StringJoin(rows, " ");
  };
  const auto in_force = [] {
    std::string limits;
    for (const char* user : {"alice", "bob", "carol"}) {
      limits += std::to_string(GetResultUserQuotaLimit(user)) + " ";
    }
    return limits;
  };
  cluster[1].Run([] {
    ServeAccounts();
    // What a node had set before the nodes shared their settings.
    db_query::provider::Get<AccountDB>(kAccountDBPath)
        .Query<UserRecord>()
        .Replace(UserRecord(ZarvUser("carol").Uid(), kQuotaLimitKey, "999"));
  });
  cluster[0].Run([] {
    ServeAccounts();
    MailboxQuota quota;
    quota.SetUserQuotaLimit({ZarvUser("alice")}, 777);
    quota.GenerateUserConf();
  });
  cluster[1].Run([&] {
    // Alice's row was set on the other node, while Carol's stood only in this node's own database.
    EXPECT_EQ(listed(), "1026=777 1028=999");
    MailboxQuota quota;
    quota.SetUserQuotaLimit({ZarvUser("bob")}, 888);
    quota.GenerateUserConf();
  });
  for (size_t member : {0, 1}) {
    cluster[member].Run([&] {
      EXPECT_EQ(listed(), "1026=777 1027=888 1028=999") << member;
      EXPECT_EQ(in_force(), "777 888 999 ") << member;
    });
  }

  cluster[0].Run([] {
    MailboxQuota quota;
    quota.ClearUserQuotaLimit({ZarvUser("alice")});
    quota.GenerateUserConf();
  });
  cluster[1].Run([&] {
    // This node had stored Alice's 777 too. It must neither list it nor publish it again after the
    // other node cleared it.
    EXPECT_EQ(listed(), "1027=888 1028=999");
    MailboxQuota().GenerateUserConf();
    EXPECT_EQ(in_force(), "0 888 999 ");
  });
}

TEST(QuotaText, ScalesRoundsAndCutsToTheBuffer) {
  // 1152 bytes are exactly 1.125 KiB, a tie that comes out as 1.12. G is the largest unit, so 5120
  // GiB does not become 5T, and 1023 is still written in bytes.
  const std::pair<unsigned long long, const char*> kCases[] = {
      {0, "0.00B"},       {1023, "1023.00B"}, {1024, "1.00K"},          {1152, "1.12K"},
      {1 << 20, "1.00M"}, {kGiB, "1.00G"},    {5120 * kGiB, "5120.00G"}};
  char text[16];
  for (const auto& [bytes, expected] : kCases) {
    EXPECT_EQ(GetReadableByte(bytes, text, sizeof text), 0);
    EXPECT_STREQ(text, expected);
  }
  // Four bytes hold three characters and the terminator, so "1.50K" is cut to "1.5" and the call
  // still succeeds. A size of 0 or a null buffer is an error.
  EXPECT_EQ(GetReadableByte(1536, text, 4), 0);
  EXPECT_STREQ(text, "1.5");
  EXPECT_EQ(GetReadableByte(1, text, 0), -1);
  EXPECT_EQ(GetReadableByte(1, nullptr, 1), -1);
  EXPECT_STREQ(UsageFromC(""), "-1: ? of ?");
  EXPECT_TRUE(Logged("Failed to GetUsageAndLimitInfo: Bad parameters."));
}

}  // namespace
