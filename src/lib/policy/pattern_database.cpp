/*
 * Holds the connection, change and push steps behind PatternDatabase, and the pattern helpers of
 * its lists. A change passes Ready, TakeForChange and Commit in that order; Commit notes that
 * something was stored, and CloseAndPush later sends it.
 */
#include "policy/pattern_database.h"

#include <zarvtarnwell/cluster/tarnwell_cluster.h>
#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/core/utils/net.h>

namespace zarvtarnwell {

int PatternDatabase::Connect() {
  if (db_.connect() == SQLITE_OK) return 0;
  MAILLOG_ERR("Failed to connect db");
  return -1;
}

bool PatternDatabase::Ready() {
  if (Connect() == 0) return true;
  MAILLOG_ERR("DB connection failed");
  return false;
}

bool PatternDatabase::TakeForChange() {
  if (change_) return true;
  // Kept only once it is valid, so a failed attempt is made again by the next change.
  auto change = std::make_unique<SentChange>(push_key_, db_.getDBPath());
  if (!*change) return false;
  change_ = std::move(change);
  return true;
}

int PatternDatabase::Commit(Batch& batch) {
  if (const int result = batch.Commit(); result != SQLITE_OK) {
    MAILLOG_ERR("sqlite error: [%d] %s", result, batch.message());
    RepairFromPeer(db_, result, push_key_);
    return -1;
  }
  modified_ = true;
  return 0;
}

void PatternDatabase::CloseAndPush() {
  db_.disconnect();
  if (modified_ && !change_->Push(db_)) MAILLOG_ERR("Failed to setFile");
  change_.reset();
}

Conditions PatternConditions(int enabled, const std::string& keyword) {
  Conditions conditions;
  if (enabled != -1) conditions.Add("enabled = ?", enabled);
  if (!keyword.empty()) {
    // Add puts parentheses around this, so the OR cannot undo the enabled condition: " WHERE
    // (enabled = ?) AND (pattern LIKE ? OR description LIKE ?)".
    conditions.Add("pattern LIKE ? OR description LIKE ?", Containing(keyword),
                   Containing(keyword));
  }
  return conditions;
}

std::optional<std::string> NetworkOf(const std::string& pattern) {
  std::string network;
  // Text after the mask would widen the network: "10.1.2.3/2 4" would trust 0.0.0.0/2.
  if (IsWholeMask(pattern) && convertToCIDR(pattern, network) == 0) return network;
  MAILLOG_ERR("Invalid CIDR pattern: '%s'", pattern.c_str());
  return std::nullopt;
}

}  // namespace zarvtarnwell
