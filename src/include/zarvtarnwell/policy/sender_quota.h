// How many mails a sender may send in a day.

#pragma once

#include <cstdint>
#include <list>
#include <string>

// The quotas live in the settings database, which every change sends to the other nodes. A change
// that meets a damaged database fails. Alone, a node leaves the file as it is; in a cluster the
// file is kept aside and replaced by another node's copy, with an empty stand-in until that
// arrives. A damaged database or a stand-in is never sent (a change then returns -2).
//
// In a cluster in normal operation a change is made only on a copy that holds every change that the
// others have sent (a few seconds are waited for one on its way), and no other node changes the
// database until it is sent; a change that cannot have that fails and stores nothing.
class SenderQuota {
 public:
  static constexpr unsigned int kMaxQuota = 99999;
  // The result of a change that was stored here but not sent.
  static constexpr int kNotSent = -2;

  struct Setting {
    std::string sender;  // an account name
    int32_t quota = 0;
  };

  // Each returns 0, -1 if nothing was changed, or kNotSent.

  // Stores a sender's quota. An empty sender and a quota above kMaxQuota are refused.
  static int Set(const std::string& sender, unsigned int quota);
  // Stores quotas without checking them.
  static int SetList(const std::list<Setting>& settings);
  // A sender without a quota is no failure.
  static int DeleteList(const std::list<std::string>& senders);

  // Appends one page, by sender descending, of the senders that contain `keyword` (ASCII case is
  // ignored; "%" and "_" are wildcards). A limit of -1 gives all, whatever the offset. Returns the
  // number of all quotas, matching or not, or -1.
  static int GetSettingList(std::list<Setting>& settings, unsigned int offset, int limit,
                            const std::string& keyword);

  // Writes and compiles Postfix's sender_quota_map, which has the senders under their full account
  // names. Senders that name one account, in any case, give it one entry: the quota set last.
  // Unknown accounts, and names that cannot be a key, are logged and left out. If the quotas
  // cannot all be read or written, the previous map stays and is compiled. Returns 0, postmap's
  // exit status, or -1.
  static int GenerateConfig();
};
