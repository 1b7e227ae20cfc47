// Who may relay mail through this server without logging in: trusted networks and relay domains.
// This server is their relay host. For the hosts that it relays through, see relay_client.h.

#pragma once

#include <zarvtarnwell/conf/smtp.h>

#include <json/value.h>

#include <list>
#include <optional>
#include <string>
#include <vector>

namespace zarvtarnwell {
class PostfixTable;
}

enum class RelayHostFileType : int { kNetwork = 0, kDomain = 1 };

struct RelayClientInfo {
  // Sets `lines` to the entry's table text, without the last line break: a network in CIDR form,
  // or a domain, behind its other spelling if it has one. Returns 0, or -1 with a log line if the
  // pattern is no network, has any text after its mask, or cannot be a key of a table.
  int ExportPattern(RelayHostFileType type, std::string& lines) const;

  std::string description;
  bool enable = false;  // only enabled entries reach the tables
  // An address with or without a prefix length or dotted mask, or a domain in UTF-8 or punycode.
  std::string pattern;
};

// Every operation reads the SMTP settings afresh, and logs a failure. A list type is "network" or
// "domain".
class RelayClient {
 public:
  // Stores `list`, unchecked: an array of objects with the fields of RelayClientInfo. Returns 0 or
  // -1. The tables change with the next exportRelayMap.
  int setRelayClient(const std::string& list_type, const Json::Value& list);
  // Appends the stored entries. Returns the new size of `entries`, or -1 with them unchanged.
  int getRelayClient(const std::string& list_type, std::list<RelayClientInfo>& entries);

  // Appends the networks that Postfix trusts by default. Returns 0; -1; or 1 if they were read, but
  // postconf could not be waited for.
  static int getDefaultMynetworks(std::vector<std::string>& networks);

  // Writes one table to `path`. That of the networks begins with the loopback networks or, under
  // smtp_ignore_lan_auth, with Postfix's default ones. A domain that is another's key to Postfix
  // ("Dup.example", "dup.example") is left out. Returns 0, or -1 with the file as it was.
  int exportFile(const std::string& path, RelayHostFileType type);

  // Replaces "trust_network" (a CIDR table) and "relay_domains" (compiled) in the package's
  // target/etc, neither of them unless both could be written. Returns 0; -1 if no file can be
  // created there; 1 for any other failure.
  int exportRelayMap();

 private:
  bool Load();
  std::string* StoredList(const std::string& list_type);
  bool Fill(zarvtarnwell::PostfixTable& table, RelayHostFileType type);

  // Made anew for each load, which would otherwise keep the value of a key that was emptied since.
  std::optional<SmtpConf> smtp_;
};
