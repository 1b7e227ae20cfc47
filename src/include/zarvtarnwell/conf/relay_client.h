// The mail servers that outgoing mail is handed to. This server is their relay client. For those
// who relay through it, see relay_host.h.

#pragma once

#include <zarvtarnwell/conf/settings_db.h>
#include <zarvtarnwell/conf/smtp.h>

#include <list>
#include <optional>
#include <string>
#include <vector>

enum class RelayClientFileType : int { kSenderRelay = 0, kRelayTransport = 1, kSaslPassword = 2 };

// Which senders or recipients go through a host.
struct Rule {
  // Sets `keys` to the rule's keys in the table of `list` (kSender or kRecipient): the pattern and,
  // with `convert`, its other spelling if it has one; a sender's domain behind "@". Returns 0, or
  // -1 with a log line if the rule is not valid or cannot be a key of a table.
  int ExportRule(Type list, std::vector<std::string>& keys, bool convert) const;

  std::string rule_type;  // "address" or "domain"
  std::string pattern;    // in UTF-8 or punycode
};

class RelayHostInfo {
 public:
  RelayHostInfo() = default;
  RelayHostInfo(const std::string& id, const std::string& server, int port,
                const std::list<Rule>& rule_list, const std::string& description,
                bool security_connection, bool enable_auth, const std::string& auth_name,
                const std::string& auth_password, const std::string& service_name, bool enable);

  // The next hop, "[server]:port" in punycode. Empty, with a log line, if the two make none.
  std::string ExportHostInfo() const;
  // The line of a password table, without its line break. Empty if the host or its login is off,
  // and, with a log line, if the login is incomplete or would not be read back as it is.
  std::string ExportAuth() const;
  // Sets `lines` to the host's lines in the table of `list`; none if it is off. Returns 0, or -1
  // with a log line and no lines. A host without a next hop fails even if it is off; one that is
  // on fails without a service name that can be a transport.
  int ExportPattern(Type list, std::string& lines) const;

  std::string id;      // unique within its list
  std::string server;  // in UTF-8 or punycode
  int port = 25;
  std::list<Rule> rule_list;
  std::string description;
  bool security_connection = false;  // stored, but not part of any table
  bool enable_auth = false;
  std::string auth_name;
  std::string auth_password;  // in the clear here, enciphered in the store; 242 bytes at most
  std::string service_name;   // the Postfix transport that delivers through this host
  bool enable = false;
};

// There is one general host, the single host, and a "sender" and a "recipient" list of hosts with
// rules. Every operation on them reads the SMTP settings afresh. An int result is 0, or -1 with a
// log line, unless said otherwise. Postfix sees a change after the next exportRelayMap.
class RelayHost {
 public:
  // "single" if the single host is in use, else "none". A stored "multiple" is read too.
  int setRelayHostType(const std::string& type);
  int getRelayHostType(std::string& type);

  // False, with a log line, if `name` is this server's host name or one of its domains, by the
  // settings as the last operation read them.
  bool validHostName(const std::string& name);

  // Stores all but the id, the rules and the service name. Returns -2 for a refused host name.
  int setSingleRelayHost(const RelayHostInfo& host);
  // Sets `empty`, and if there is a host: its server, port, security_connection and login, and
  // `enable` to true. The other fields stay as they are.
  int getSingleRelayHost(RelayHostInfo& host, bool& empty);

  // Replaces a list. A host without an id gets one, and each gets the service name of its place:
  // "relay-sender0", ... Returns -2 for a refused host name. A list in which an enabled host has a
  // key of an earlier one, as Postfix tells keys apart ("Dup.example", "dup.example"), is refused:
  // Postfix would only ever find the first. A refused list stores nothing.
  int setRelayHost(const std::string& list_type, const std::list<RelayHostInfo>& hosts);
  // Appends the stored hosts. Returns the new size of `hosts`, or -1, possibly after adding some.
  int getRelayHost(const std::string& list_type, std::list<RelayHostInfo>& hosts);

  // Rebuilds and compiles, in the package's target/etc:
  //
  //   relay_transport                   from the recipient list
  //   sender_relay                      from the sender list
  //   relay/sasl_passwd                 the single host's login, if that host is in use
  //   relay/sasl_passwd_<service name>  the login of each enabled host of the lists
  //
  // and then removes every other file of relay/. A key that one host names twice is written once.
  // If a host cannot be exported, or has a key of an earlier one, no table changes.
  int exportRelayMap();

  // Write one table, with mode 0600 if it holds passwords, else 0644; the first compiles it too.
  // If it cannot be written, the file stays as it was.
  static int exportRelayHost(std::string path, RelayClientFileType type,
                             std::list<RelayHostInfo> hosts);
  static int exportFile(const std::string& path, RelayClientFileType type,
                        std::list<RelayHostInfo> hosts);

  // Removes every entry of a directory that is not a directory.
  static int removeAllFiles(const std::string& directory);

 private:
  bool Load();
  int Save();
  std::string* StoredList(const std::string& list_type);

  // Made anew for each load, which would otherwise keep the value of a key that was emptied since.
  std::optional<SmtpConf> smtp_{std::in_place};
};
