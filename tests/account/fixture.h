// What the tests of accounts and mailboxes share.

#pragma once

#include <gmock/gmock.h>
#include <zarvtarnwell/core/exception.h>

#include <string>

#include "support/cluster.h"
#include "support/database.h"
#include "support/sandbox.h"
#include "support/settings.h"

inline const std::string kAliceDir = "/var/spool/mail/@local/1026/1026";

// Matches a function that throws the library's exception with this code.
inline auto ThrowsCode(zarvtarnwell::ErrorCode code, const std::string& message_part = "") {
  using zarvtarnwell::LogException;
  return testing::Throws<LogException>(
      testing::AllOf(testing::Field(&LogException::code, code),
                     testing::Property(&LogException::what, testing::HasSubstr(message_part))));
}
