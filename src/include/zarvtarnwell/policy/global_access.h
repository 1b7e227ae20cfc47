// The global blacklist and whitelist.

#pragma once

#include <memory>
#include <string>
#include <vector>

namespace zarvtarnwell {
class PatternDatabase;
}

// What a pattern is: one of the bits 1, 2, 4, 8 and 16, or any of them together in a search. What
// the unnamed ones mean is up to the callers.
enum GlobalAccessType : int {
  kGlobalAccessNetwork = 2,  // an IP address, alone or with a prefix length or mask
  kGlobalAccessDomain = 8,
  kGlobalAccessAnyType = 0x1f,
};

// Stored and returned as it is; the callers give it a meaning.
enum GlobalAccessAction : int {};

struct GlobalAccessItem {
  int id = 0;
  bool enabled = false;
  GlobalAccessType type{};
  std::string description;
  std::string pattern;
  GlobalAccessAction action{};
};

// `table` is kBlacklist or kWhitelist; any other is refused. Results are 0, or -1 with a log line,
// unless said otherwise. A change that meets a damaged database fails. Alone, a node leaves the
// file as it is; in a cluster the file is kept aside and replaced by another node's copy, with an
// empty stand-in until that arrives. A damaged database or a stand-in is never sent.
//
// In a cluster in normal operation, the first change takes the lists for the whole cluster until
// the object is gone, once this node's copy holds every change sent by the others (a few seconds
// are waited for one on its way); a change that cannot have that fails, and nothing else changes
// the lists meanwhile.
class GlobalAccess {
 public:
  static constexpr char kBlacklist[] = "blacklist";
  static constexpr char kWhitelist[] = "whitelist";

  // Opens nothing.
  GlobalAccess();
  // Sends the database to the other nodes if this object changed it. A failure is only logged.
  ~GlobalAccess();

  // With false, the destructor sends nothing.
  void SetSyncFlag(bool sync) { sync_ = sync; }

  // Opens the database unless it is open. Every operation does this by itself.
  int ConnectDB();

  // Adds an entry under the largest id plus one. The pattern is not checked.
  int Add(const char* table, const GlobalAccessItem& item);
  // Changes the entry with the item's id, if there is one. A network pattern has to be valid, with
  // nothing but its mask after a "/".
  int Set(const char* table, const GlobalAccessItem& item);
  // Deletes an entry, if it is there.
  int Delete(const char* table, int id);

  // Replaces `items` by one page of the entries that are `enabled` (1, 0, or -1 for either), have
  // one of the `types`, and contain `keyword` in their pattern or description (ASCII case is
  // ignored; "%" and "_" are wildcards). A limit of -1 gives all, whatever the offset.
  //
  // `to_cidr` turns network patterns into "network/prefix" and `to_punycode` domain patterns into
  // punycode; an entry for which that fails is logged and dropped from `items`.
  //
  // Returns the number of matching entries on all pages, dropped ones included, or -1.
  int Search(const char* table, int offset, int limit, int enabled, GlobalAccessType types,
             const std::string& keyword, std::vector<GlobalAccessItem>& items, bool to_cidr,
             bool to_punycode);

  // The same for one list.
  int AddBlacklist(const GlobalAccessItem& item) { return Add(kBlacklist, item); }
  int AddWhitelist(const GlobalAccessItem& item) { return Add(kWhitelist, item); }
  int SetBlacklist(const GlobalAccessItem& item) { return Set(kBlacklist, item); }
  int SetWhitelist(const GlobalAccessItem& item) { return Set(kWhitelist, item); }
  int DeleteBlacklist(int id) { return Delete(kBlacklist, id); }
  int DeleteWhitelist(int id) { return Delete(kWhitelist, id); }
  int SearchBlacklist(int offset, int limit, int enabled, GlobalAccessType types,
                      const std::string& keyword, std::vector<GlobalAccessItem>& items,
                      bool to_cidr, bool to_punycode) {
    return Search(kBlacklist, offset, limit, enabled, types, keyword, items, to_cidr, to_punycode);
  }
  int SearchWhitelist(int offset, int limit, int enabled, GlobalAccessType types,
                      const std::string& keyword, std::vector<GlobalAccessItem>& items,
                      bool to_cidr, bool to_punycode) {
    return Search(kWhitelist, offset, limit, enabled, types, keyword, items, to_cidr, to_punycode);
  }

 private:
  bool sync_ = true;
  std::unique_ptr<zarvtarnwell::PatternDatabase> db_;
};
