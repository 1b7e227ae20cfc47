/*
 * Puts two rows into the bench table. The first times a quota refresh over 10,000 users against
 * the same call over 1,000, and the second times the sum over a large maildir against du. Both
 * build their data in a fresh node before the timed calls and check a known result, so a call that
 * did no work would fail its row.
 */
#include <zarvtarnwell/account/control/base_maildir.h>
#include <zarvtarnwell/account/control/mailbox_quota.h>

#include <string>
#include <vector>

#include "bench/bench.h"
#include "support/cluster.h"
#include "support/sandbox.h"
#include "support/settings.h"

namespace {

using namespace sandbox;
using namespace zarvtarnwell;
using account::MailboxQuota;

// Gives the node that many further users in 100 groups. Each group has a limit, and each user a
// warning threshold of its own.
void AddAccounts(MailboxQuota& quota, unsigned int count) {
  constexpr unsigned int kGroups = 100;
  constexpr unsigned int kFirstId = 10000;
  // Kept from the first call, so a second call starts again from the node's own accounts.
  // Appending to the current files instead would list user0 to user999 twice.
  static const std::string kPasswd = ReadFile("/etc/passwd");
  static const std::string kGroup = ReadFile("/etc/group");

  std::string passwd = kPasswd;
  std::vector<std::string> members(kGroups);
  MailboxQuota::Users users;
  for (unsigned int i = 0; i < count; ++i) {
    const std::string name = "user" + std::to_string(i);
    passwd += name + ":x:" + std::to_string(kFirstId + i) + ":100::/nonexistent:/bin/sh\n";
    // From user100 on, a comma goes before the name: group0 reads user0,user100,user200 and so on.
    members[i % kGroups] += (i < kGroups ? "" : ",") + name;
    users.emplace_back(ZARVUSER{name, kFirstId + i, 100, "", ""});
  }
  std::string group = kGroup;
  MailboxQuota::Groups groups;
  for (unsigned int i = 0; i < kGroups; ++i) {
    const std::string name = "group" + std::to_string(i);
    // The users have 100 as their primary group, so their membership in these groups comes from
    // this list alone.
    group += name + ":x:" + std::to_string(kFirstId + i) + ":" + members[i] + "\n";
    groups.emplace_back(ZARVGROUP{name, kFirstId + i, {}});
  }
  WriteFile("/etc/passwd", passwd);
  WriteFile("/etc/group", group);
  // The row reads this limit back: user9999 is in group99, since 9999 % 100 is 99, and must get
  // 1000 from it.
  quota.SetGroupQuotaLimit(groups, 1000);
  quota.SetUserQuotaWarning(users, 900);
}

// Ten times the users at the same cost per user gives a ratio near 10. Work that grew with the
// square of the users would come near 100, far over the bound of 15.
const bench::Row kRefresh("quota Refresh, 10,000 users", "the same with 1,000", 15,
                          [](bench::Timings& timings) {
                            MakeOneNodeCluster();
                            ServeAccounts();
                            MailboxQuota quota;
                            AddAccounts(quota, 1000);
                            timings.Reference(9, [&] { quota.Refresh(); });
                            AddAccounts(quota, 10000);
                            timings.Ours(5, [&] { quota.Refresh(); });
                            bench::Require(account::GetResultUserQuotaLimit("user9999") == 1000,
                                           "the last user's limit");
                          });

// One file in a thousand holds a byte, which makes 100 bytes in all, the sum that Usage must
// return.
const bench::Row kUsage("maildir Usage, 100,000 files", "du -sb", 1.5, [](bench::Timings& timings) {
  constexpr unsigned int kFiles = 100'000;
  const std::string path = "/var/spool/mail/@local/1026/1026";
  for (unsigned int i = 0; i < kFiles; ++i) {
    WriteFile(path + "/Maildir/.f" + std::to_string(i % 20) + "/cur/" + std::to_string(i),
              i % 1000 == 0 ? "x" : "");
  }
  const account::Maildir maildir(path);
  timings.Ours(7, [&] { bench::Require(maildir.Usage() == kFiles / 1000, "the usage"); });
  timings.Reference(7, [&] { MustRun({"du", "-sb", path}); });
});

}  // namespace
