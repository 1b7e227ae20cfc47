// What the readers of the log databases share.

#pragma once

#include <string>

#include "core/sql_store.h"

#pragma GCC visibility push(hidden)
namespace zarvtarnwell::report {

// Without a final slash, with which a link in its place would be followed.
inline constexpr char kLogDatabaseDir[] = "/var/spool/@Orvexa-Server/aggr_log";

inline std::string LogDatabasePath(const std::string& name) {
  return kLogDatabaseDir + ("/" + name);
}

}  // namespace zarvtarnwell::report
#pragma GCC visibility pop
