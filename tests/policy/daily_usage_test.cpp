/*
 * Runs the usage counters against a memcached daemon: Count writes raw keys of the form
 * domain[counter]user, and Usage reads them back as text through UsageMemcached. The keys hold the
 * domain in lower-case ASCII form, so the tests pass other spellings to check the conversion. A
 * user without a usable counter is left out of the answer, while a single missing counter shows as
 * -1.
 */
#include <zarvtarnwell/policy/daily_quota_util.h>

#include <zarvtarnwell/platform/os/json.h>
#include <zarvtarnwell/platform/package/paths.h>

#include "common.h"

namespace {

using namespace ZARV::ORVEXA_SERVER;

constexpr char kScript[] = "/var/packages/Orvexa-Server/target/scripts/daemon/memcached.sh";

// The assertion ends only this function, not the test that called it.
void Count(const std::string& key, const std::string& value) {
  ASSERT_TRUE(
      orvexa::sdk::Memcached("127.0.0.1", zarvtarnwell::kUsageCounterPort).Set({key, value}));
}

// "name=quota/flow " for each user in the answer.
std::string Usage(const std::string& domain, const std::list<std::string>& users,
                  const std::string& keyword = "") {
  std::vector<Json::Value> usage;
  if (UsageMemcached().GetDomainUsageData(domain, users, usage, keyword) < 0) return "failed";
  std::string text;
  for (const Json::Value& item : usage) {
    text += item["name"].asString() + '=' + std::to_string(item["sender_limit"].asInt()) + '/' +
            std::to_string(item["flow_limit"].asInt()) + ' ';
  }
  return text;
}

class DailyUsage : public testing::Test {
 protected:
  DailyUsage() {
    MakeOneNodeCluster();
    MustRun({kScript, "start"});
    Count("xn--bcher-kva.test[senderquota]bob", "5");
    Count("xn--bcher-kva.test[senderflow]bob", "70 ");
  }

  const std::string domain = "bücher.TEST";
};

TEST_F(DailyUsage, ReadsAndDeletesTheCountersOfValidUsers) {
  Count("xn--bcher-kva.test[senderflow]dom\\dave", "9");
  // 99999999999 does not fit an int, so this quota shows as -1 while the flow of 9 still counts.
  Count("xn--bcher-kva.test[senderquota]dom\\dave", "99999999999");
  Count("xn--bcher-kva.test[senderquota]carol", "many");
  Count("xn--bcher-kva.test[senderquota]a(b", "1");
  const std::list<std::string> users = {"Bob", "alice", "carol", "DOM\\dave", "a(b"};
  const AsPackageUser package_user;
  EXPECT_EQ(Usage(domain, users), "Bob=5/70 DOM\\dave=-1/9 ");
  EXPECT_TRUE(Logged("is not a number: many"));
  // The keyword is matched with regard to case: Bo finds Bob, bo does not.
  EXPECT_EQ(Usage(domain, users, "Bo"), "Bob=5/70 ");
  EXPECT_EQ(Usage(domain, users, "bo"), "");
  EXPECT_EQ(UsageMemcached().DeleteDomainUsageData(domain, users, kFlowCounter), 0);
  EXPECT_EQ(Usage(domain, users), "Bob=5/-1 ");
}

TEST_F(DailyUsage, RenameMovesTheCountersAndLosesNone) {
  Count("two.test[senderquota]bob", "2");
  // Bob and BOB share one key, so this rename must not end in deleting the counter it was to keep.
  EXPECT_EQ(UsageMemcached().UpdateDomainUser({domain, "Two.Test"}, "Bob", "BOB"), 0);
  EXPECT_EQ(UsageMemcached().UpdateDomainUser({domain, "Two.Test"}, "Bob", "Rob"), 0);
  EXPECT_EQ(Usage(domain, {"bob", "rob"}), "rob=5/70 ");
  EXPECT_EQ(Usage("two.test", {"bob", "rob"}), "rob=2/-1 ");
  EXPECT_EQ(UsageMemcached().UpdateDomainUser({domain}, "rob", ""), -1);
}

TEST_F(DailyUsage, RenameThatCannotWriteKeepsTheOldCounters) {
  // The server takes items of 1 MiB, key included: this one fits under the short name only.
  Count("a.test[senderquota]bob", "5" + std::string((1 << 20) - 200, ' '));
  // The value has 1,048,377 bytes. The 22-byte key of bob keeps the item under 1,048,576, while
  // the 219-byte key of the new name brings it to 1,048,596.
  EXPECT_EQ(UsageMemcached().UpdateDomainUser({"a.test"}, "bob", std::string(200, 'r')), -1);
  EXPECT_EQ(Usage("a.test", {"bob"}), "bob=5/-1 ");
}

TEST_F(DailyUsage, StoppedDaemonIsNoFailureButALostConnectionIs) {
  MustRun({kScript, "stop"});
  EXPECT_EQ(Usage(domain, {"bob"}), "");
  EXPECT_EQ(UsageMemcached().DeleteDomainUsageData(domain, {"bob"}, kBothCounters), 0);

  // The daemon is still stopped; replacing its script alone turns the empty answer into a failure.
  const FakeProgram running(kScript);
  EXPECT_EQ(Usage(domain, {"bob"}), "failed");
  EXPECT_EQ(UsageMemcached().DeleteDomainUsageData(domain, {"bob"}, kBothCounters), -1);
  EXPECT_EQ(UsageMemcached().UpdateDomainUser({domain}, "bob", "rob"), -1);
}

TEST(DailyUsageOfACluster, IsReadFromTheMasterBalancer) {
  const Cluster cluster(2);
  for (const size_t member : {0, 1}) {
    cluster[member].Run([&] {
      MustRun({kScript, "start"});
      Count("a.test[senderquota]bob", std::to_string(10 + member));
    });
  }
  // Member 0 holds 10 and member 1 holds 11, so 10 read on member 1 came from the other node.
  EXPECT_EQ(cluster[1].Run([] { return Usage("a.test", {"bob"}); }), "bob=10/-1 ");
}

}  // namespace
