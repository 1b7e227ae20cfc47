// What the account code has to do with the IMAP server.

#pragma once

#include <list>
#include <string>

namespace zarvtarnwell::dovecot {

// Whether the package's daemon script says that Dovecot runs.
bool isDovecotRunning();

// Replaces /var/run/dovecot/zarv_group_cache_file (the caller's, mode 0600) by one line
// "name=group,group" for each name, in the given order. A name that is no account has no groups,
// and a group without a name is left out. Returns 0, or -1 with a log line and the old file in
// place, also for a name that would not stay on its line.
//
// Every call writes a temporary file of its own, whatever `unique_temporary` says.
int generateDovecotGroupCache(const std::list<std::string>& names, bool unique_temporary);

}  // namespace zarvtarnwell::dovecot
