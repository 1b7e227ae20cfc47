#pragma once

#include <optional>
#include <string>

namespace zarvtarnwell {

// The backend's password; empty if it has none. Nothing, with a log line, if its file cannot be
// read.
std::optional<std::string> ReadBackendPassword();

}  // namespace zarvtarnwell
