// Text files whose lines are a key, a separator and a value.
//
// Root uses these calls in the directories of users. A symbolic link, a file with a second name or
// a special file in the file's place is therefore never read: like a missing file, it has no lines,
// and a new file takes its place.

#pragma once

#include <map>
#include <string>

// Adds the file's keys to `values`; of lines with the same key the first counts, and lines without
// the separator are skipped. Returns 0, or -1 with errno set.
int WLIBCFileGetKeyValues(const std::string& path, const std::string& separator,
                          std::map<std::string, std::string>& values);

// Replaces the file (mode 0644) by one in which `key` has `value` and all other lines are as they
// were. Returns 0, or -1 with errno set and the old file in place.
int WLIBCFileSetKeyValue(const std::string& path, const std::string& key, const std::string& value,
                         const std::string& separator);
