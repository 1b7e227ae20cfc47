#include <zarvtarnwell/core/exception.h>
#include <zarvtarnwell/core/log.h>

#include <gmock/gmock.h>

#include "support/sandbox.h"

namespace {

using namespace sandbox;
using namespace zarvtarnwell;

std::string LastLine() { return ReadLog().back().text; }

TEST(Log, LineNamesItsSourceAndKeepsItsLevel) {
  MAILLOG(LOG_CRIT, "x=%d", 1);
  EXPECT_EQ(LastLine(), "tests/core/log_test.cpp:" + std::to_string(__LINE__ - 1) + " x=1");
  EXPECT_EQ(ReadLog().back().priority, LOG_CRIT);
  EXPECT_EQ(ReadLog().back().facility, LOG_MAIL);
}

TEST(Log, TagIsLiteralAndCountsTowardsTheLimit) {
  set_maillog_tag("a%d");
  maillog(LOG_ERR, "%s", std::string(3000, 'x').c_str());
  EXPECT_EQ(LastLine(), "[a%d] " + std::string(2041, 'x'));
  set_maillog_tag("");
  maillog(LOG_ERR, "x=%d", 1);
  EXPECT_EQ(LastLine(), "x=1");
}

TEST(Log, ExceptionLogsItselfOnce) {
  ClearLog();
  const LogException error(ErrorCode::kDeleteQuery, "x", LOG_ERR, "a", 7);
  const LogException copy = error;
  EXPECT_STREQ(copy.what(), "x");
  EXPECT_EQ(ReadLog().size(), 1);
  EXPECT_EQ(LastLine(), "a:7 (4004) failed to execute delete query: x");
  LogException(static_cast<ErrorCode>(5000), "y", LOG_ERR, "a", 7);
  EXPECT_EQ(LastLine(), "a:7 (5000) unknown error: y");
}

}  // namespace
