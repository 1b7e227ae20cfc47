#include <zarvtarnwell/core/privileges.h>

#include <gtest/gtest.h>
#include <syslog.h>

#include "support/sandbox.h"

namespace {

using namespace sandbox;
using Ids = std::pair<uid_t, gid_t>;

Ids EffectiveIds() { return {geteuid(), getegid()}; }

TEST(Privileges, RootSectionIsLoggedAndEndsWithItsScope) {
  const AsPackageUser lowered;
  const Ids before = EffectiveIds();
  {
    ENTERCriticalSection;
    EXPECT_EQ(EffectiveIds(), Ids(0, 0));
    const int line = __LINE__ + 1;
    LEAVECriticalSection;
    EXPECT_EQ(EffectiveIds(), before);
    EXPECT_TRUE(Logged(LOG_INFO, std::to_string(line) + " LEAVECriticalSection"));
    EXPECT_EQ(ReadLog().back().facility, LOG_AUTH);
  }
  EXPECT_THROW(zarvtarnwell::AsRoot([] { throw 1; }), int);
  EXPECT_EQ(EffectiveIds(), before);
}

TEST(Privileges, GuardSwitchesFromAnyIdsToAnyAndBack) {
  const struct {
    Ids from, asked, inside;
  } cases[] = {
      {{0, 0}, {1026, 100}, {1026, 100}},     {{1027, 2000}, {1026, 100}, {1026, 100}},
      {{1027, 2000}, {0, 0}, {0, 0}},         {{1027, 2000}, {1026, -1}, {1026, 2000}},
      {{1027, 2000}, {-1, 100}, {1027, 100}}, {{1027, 2000}, {1027, 100}, {1027, 100}},
  };
  for (const auto& [from, asked, inside] : cases) {
    const RunAsGuard start(from.first, from.second);
    Ids seen(-1, -1);
    IF_RUN_AS(asked.first, asked.second) { seen = EffectiveIds(); }
    EXPECT_EQ(seen, inside);
    EXPECT_EQ(EffectiveIds(), from);
  }
}

TEST(Privileges, ProcessWithoutSavedRootIsToldSo) {
  Job([] {
    ASSERT_EQ(setresgid(100, 100, 100) + setresuid(1026, 1026, 1026), 0);
    EXPECT_FALSE(RunAsGuard(1027, 100).entered());
    ENTERCriticalSection;
    EXPECT_EQ(errno, EPERM);
  }).Wait();
  EXPECT_TRUE(Logged(LOG_ERR, "ERROR: IF_RUN_AS(1027, 100)"));
  EXPECT_TRUE(Logged(LOG_ERR, "ERROR: ENTERCriticalSection"));
}

}  // namespace
