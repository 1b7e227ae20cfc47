// What the inbound and the outbound relay settings share.

#pragma once

#include <zarvtarnwell/conf/relay_client.h>
#include <zarvtarnwell/core/log.h>

#include <json/value.h>

#include <string>
#include <unordered_map>

#include "core/postfix_table.h"

// The outbound side, where this server is the client, and the inbound side, where it is the host.
#define RELAY_CLIENT_ERR(...) MAILLOG_ERR("[Relay Client] " __VA_ARGS__)
#define RELAY_HOST_ERR(...) MAILLOG_ERR("[Relay Host] " __VA_ARGS__)

#pragma GCC visibility push(hidden)
namespace zarvtarnwell::conf {

// Of the outbound side: the two list types, and the host type under which the single host is used.
inline constexpr char kSenderList[] = "sender";
inline constexpr char kRecipientList[] = "recipient";
inline constexpr char kSingleHostType[] = "single";

// Reads the members of a stored object. One that is missing reads as empty, 0 or false. One that
// cannot be read as the type asked for does too, and spoils ok(): a damaged entry must be reported,
// or the next save of its list would drop it.
class StoredObject {
 public:
  explicit StoredObject(const Json::Value& object) : object_(object), ok_(object.isObject()) {}

  std::string Text(const char* name) { return Member(name, Json::stringValue).asString(); }
  bool Bool(const char* name) { return Member(name, Json::booleanValue).asBool(); }
  int Int(const char* name) { return Member(name, Json::intValue).asInt(); }
  const Json::Value& Array(const char* name) { return Member(name, Json::arrayValue); }

  bool ok() const { return ok_; }

 private:
  const Json::Value& Member(const char* name, Json::ValueType type);

  const Json::Value& object_;
  bool ok_;
};

// Adds the lines of `text`, empty ones included. The values in them must have been checked.
bool AddLines(PostfixTable& table, std::string_view text);

// Whether no enabled host of a list has a rule whose key an earlier one has; logs if not.
bool HaveOwnKeys(Type list, const std::list<RelayHostInfo>& hosts);

// The keys of a table as Postfix tells them apart, and which entry of a list first had each.
// Postfix warns of a second line under one key, and only ever finds the first.
class TableKeys {
 public:
  // Takes the lines "key value" of one entry, and leaves out each line whose key this entry has
  // had already. False, with `lines` as they were, if an earlier entry has had one of the keys.
  bool Claim(std::string& lines, size_t entry);
  // The key of the last failed Claim, as the entry wrote it.
  const std::string& taken() const { return taken_; }

 private:
  std::unordered_map<std::string, size_t> entry_of_key_;
  std::string taken_;
};

}  // namespace zarvtarnwell::conf
#pragma GCC visibility pop
