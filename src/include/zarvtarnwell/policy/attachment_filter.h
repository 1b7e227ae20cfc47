// The file name extensions whose attachments are blocked.
//
// An entry is an extension without its dot, and may hold character classes: "vb[es]". The list
// begins with 35 entries. A change that meets a damaged database fails. Alone, a node leaves the
// file as it is; in a cluster the file is kept aside and replaced by another node's copy, with an
// empty stand-in until that arrives. A damaged database or a stand-in is never sent.
//
// In a cluster in normal operation a change is made only on a copy that holds every change that the
// others have sent (a few seconds are waited for one on its way), and no other node changes the
// list until it is sent; a change that cannot have that fails and stores nothing.

#pragma once

#include <list>
#include <string>

namespace zarvtarnwell::attachment_filter {

// Appends the entries that contain `keyword` (ASCII case is ignored; "%" and "_" are wildcards).
// Returns the new size of `entries`, or -1.
int GetList(std::list<std::string>& entries, const std::string& keyword);

// Add or delete all the entries or none, and send the database to the other nodes. Entries are not
// checked, and need not be new or present. Return 0 or -1; a change that could not be sent is -1,
// but stays. Adding an empty list is refused.
int Add(const std::list<std::string>& entries);
int Delete(const std::list<std::string>& entries);

// Sets `rule` to the regular expression for file names that end in a listed extension. Returns 0,
// or -1 with `rule` unchanged.
int GetFilterRule(std::string& rule);

}  // namespace zarvtarnwell::attachment_filter
