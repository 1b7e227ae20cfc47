// The body of the global lists and of the DKIM signing whitelist: tables of patterns with the
// columns id, enabled, description and pattern, in a database that is sent when its user is done.

#pragma once

#include <memory>
#include <string>
#include <vector>

#include "policy/store.h"

namespace zarvtarnwell {

// Results are 0, or -1 with a log line.
class PatternDatabase {
 public:
  PatternDatabase(const char* path, const std::string& creation_script, const char* push_key)
      : db_(path, creation_script), push_key_(push_key) {}

  // After a failure the next call tries again.
  int Connect();

  // The first change takes the database for the cluster, until CloseAndPush or the end of the
  // object: see SentChange.
  template <class... Values>
  int Change(const std::string& sql, const Values&... values) {
    if (!Ready() || !TakeForChange()) return -1;
    Batch batch(db_, ChangeCheck());
    batch.Run(sql, values...);
    return Commit(batch);
  }

  // Replaces `items` by what `convert` makes of the rows of one page. Returns the number of rows on
  // all pages, or -1.
  template <class Item, class Convert>
  int Search(const std::string& table, const Conditions& conditions, const std::string& page,
             std::vector<Item>& items, Convert convert) {
    if (!Ready()) return -1;
    const std::string rows = " FROM " + table + conditions.sql();
    Statement row(db_, "SELECT *" + rows + page);
    conditions.BindTo(row);
    if (row.prepared()) items.clear();
    while (row.Next()) items.push_back(convert(row));
    if (!Succeeded(row)) return -1;

    Statement count(db_, "SELECT count(*)" + rows);
    conditions.BindTo(count);
    count.Next();
    return Succeeded(count) ? count.Int(0) : -1;
  }

  // Closes the database and, if it was changed, sends it to the other nodes.
  void CloseAndPush();

 private:
  bool Ready();
  bool TakeForChange();
  int Commit(Batch& batch);

  DBHandler db_;
  const char* push_key_;
  std::unique_ptr<SentChange> change_;
  bool modified_ = false;
};

// The conditions that every list's search has. An `enabled` of -1 is none.
Conditions PatternConditions(int enabled, const std::string& keyword);

// "network/prefix" for a pattern; nothing, with a log line, if it is invalid or anything but the
// mask follows its "/".
std::optional<std::string> NetworkOf(const std::string& pattern);

// Gives each item the pattern that `convert` returns for it, and drops those without one.
template <class Item, class Convert>
void ConvertPatterns(std::vector<Item>& items, Convert convert) {
  std::vector<Item> converted;
  for (Item& item : items) {
    std::optional<std::string> pattern = convert(item);
    if (pattern) converted.emplace_back(std::move(item)).pattern = std::move(*pattern);
  }
  items = std::move(converted);
}

}  // namespace zarvtarnwell
