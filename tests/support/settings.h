// Settings on the caller's node alone, which takes no cluster.

#pragma once

#include <string>

namespace sandbox {

void StoreSetting(const std::string& key, const std::string& value);

// Stores the least that the SMTP settings need in order to load, for the accounts of one type:
// "local", or "win" or "ldap" with their domain.
void ServeAccounts(const std::string& type = "local", const std::string& domain = "");

}  // namespace sandbox
