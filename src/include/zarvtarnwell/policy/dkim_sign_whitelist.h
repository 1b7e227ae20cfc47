// The DKIM signing whitelist: a list of hosts and networks.

#pragma once

#include <memory>
#include <string>
#include <vector>

namespace zarvtarnwell {
class PatternDatabase;
}

struct DKIMSignWhitelistItem {
  int id = 0;
  bool enabled = false;
  std::string description;
  std::string pattern;  // an IP address, alone or with a prefix length or mask
};

// Results are 0, or -1 with a log line, unless said otherwise. A change that meets a damaged
// database fails. Alone, a node leaves the file as it is; in a cluster the file is kept aside and
// replaced by another node's copy, with an empty stand-in until that arrives. A damaged database
// or a stand-in is never sent.
//
// In a cluster in normal operation, the first change takes the list for the whole cluster until the
// object is gone, once this node's copy holds every change sent by the others (a few seconds are
// waited for one on its way); a change that cannot have that fails, and nothing else changes the
// list meanwhile.
class DKIMSignWhitelist {
 public:
  // Opens nothing.
  DKIMSignWhitelist();
  // Sends the database to the other nodes if this object changed it. A failure is only logged.
  ~DKIMSignWhitelist();

  // Opens the database unless it is open. Every operation does this by itself.
  int ConnectDB();

  // Adds an entry under the largest id plus one. The pattern is not checked.
  int Add(const DKIMSignWhitelistItem& item);
  // Changes the entry with the item's id, if there is one. The pattern has to be valid, with
  // nothing but its mask after a "/".
  int Set(const DKIMSignWhitelistItem& item);
  // Deletes an entry, if it is there.
  int Delete(int id);

  // Replaces `items` by one page (a negative limit: all the rest) of the entries that are `enabled`
  // (1, 0, or -1 for either) and contain `keyword` in their pattern or description (ASCII case is
  // ignored; "%" and "_" are wildcards). `to_cidr` turns the patterns into "network/prefix", and
  // logs and drops those that are invalid. Returns the number of matching entries on all pages,
  // dropped ones included, or -1.
  int Search(int offset, int limit, int enabled, const std::string& keyword,
             std::vector<DKIMSignWhitelistItem>& items, bool to_cidr);

 private:
  std::unique_ptr<zarvtarnwell::PatternDatabase> db_;
};
