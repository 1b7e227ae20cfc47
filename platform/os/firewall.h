// The host's own firewall: the nftables chain "input" of the table "inet filter", which is where
// Debian's /etc/nftables.conf has its rules. Both calls need root.
//
// A service is a name for one of the mail ports: "mail_smtp", "mail_imaps", ...

#pragma once

#include <string>

// Whether nothing is left to do for a service on any interface: it has been reserved, or the host
// has no such chain.
bool ZARVFwPortsCheckAllowByAdapter(const std::string& service);

// Puts a rule that accepts its port at the head of the chain for each of the comma-separated
// services, until the host's rules are loaded anew. Returns 0, or -1 with nothing changed.
int WLIBFwRuleReserveServInsert(const std::string& services);
