// The outbound relay hosts in the store.

#include <zarvtarnwell/conf/relay_client.h>

#include <zarvtarnwell/core/utils/text.h>
#include <zarvtarnwell/platform/os/json.h>

#include <set>

#include "conf/common.h"
#include "conf/relay_common.h"

using namespace zarvtarnwell;
using namespace zarvtarnwell::conf;

namespace {

constexpr int kRefusedHostName = -2;
constexpr int kIdLength = 10;

// The members that the single host and a host of a list share. Nothing if the cipher fails.
std::optional<Json::Value> ToJson(const RelayHostInfo& host, const std::string& service_name) {
  const std::optional<std::string> password = EncipherRelayPassword(host.auth_password);
  if (!password) return std::nullopt;
  Json::Value object;
  object["server"] = host.server;
  object["port"] = host.port;
  object["description"] = host.description;
  object["security_connection"] = host.security_connection;
  object["enable_auth"] = host.enable_auth;
  object["auth_name"] = host.auth_name;
  object["auth_password"] = *password;
  object["service_name"] = service_name;
  object["enable"] = host.enable;
  return object;
}

Json::Value ToJson(const std::list<Rule>& rules) {
  Json::Value array(Json::arrayValue);
  for (const Rule& rule : rules) {
    Json::Value& object = array.append(Json::objectValue);
    object["rule_type"] = rule.rule_type;
    object["pattern"] = rule.pattern;
  }
  return array;
}

// The password stays enciphered. Nothing if `value` is damaged.
std::optional<RelayHostInfo> FromJson(const Json::Value& value) {
  StoredObject stored(value);
  std::list<Rule> rules;
  for (const Json::Value& element : stored.Array("rule_list")) {
    StoredObject rule(element);
    rules.push_back({rule.Text("rule_type"), rule.Text("pattern")});
    if (!rule.ok()) return std::nullopt;
  }
  RelayHostInfo host(stored.Text("id"), stored.Text("server"), stored.Int("port"), rules,
                     stored.Text("description"), stored.Bool("security_connection"),
                     stored.Bool("enable_auth"), stored.Text("auth_name"),
                     stored.Text("auth_password"), stored.Text("service_name"),
                     stored.Bool("enable"));
  if (!stored.ok()) return std::nullopt;
  return host;
}

bool DecipherPassword(RelayHostInfo& host) {
  std::optional<std::string> plain = DecipherRelayPassword(host.auth_password);
  if (plain) host.auth_password = std::move(*plain);
  return plain.has_value();
}

void GiveMissingIds(Json::Value& hosts, std::set<std::string> taken) {
  bool reseed = true;
  for (Json::Value& host : hosts) {
    while (host["id"] == "") {
      const std::string id = genRandomString(kIdLength, std::exchange(reseed, false));
      if (taken.insert(id).second) host["id"] = id;
    }
  }
}

}  // namespace

RelayHostInfo::RelayHostInfo(const std::string& id, const std::string& server, int port,
                             const std::list<Rule>& rule_list, const std::string& description,
                             bool security_connection, bool enable_auth,
                             const std::string& auth_name, const std::string& auth_password,
                             const std::string& service_name, bool enable)
    : id(id),
      server(server),
      port(port),
      rule_list(rule_list),
      description(description),
      security_connection(security_connection),
      enable_auth(enable_auth),
      auth_name(auth_name),
      auth_password(auth_password),
      service_name(service_name),
      enable(enable) {}

bool RelayHost::Load() {
  if (smtp_.emplace().LoadSettings() >= 0) return true;
  RELAY_CLIENT_ERR("postfix loading failed");
  return false;
}

int RelayHost::Save() {
  if (smtp_->SaveSettings() >= 0) return 0;
  RELAY_CLIENT_ERR("postfix save settings failed");
  return -1;
}

std::string* RelayHost::StoredList(const std::string& list_type) {
  if (list_type == kSenderList) return &smtp_->smtp_relay_client_sender;
  if (list_type == kRecipientList) return &smtp_->smtp_relay_client_recipient;
  RELAY_CLIENT_ERR("Incorrect list type %s", list_type.c_str());
  return nullptr;
}

int RelayHost::setRelayHostType(const std::string& type) {
  if (type != kSingleHostType && type != "none") {
    RELAY_CLIENT_ERR("Wrong host type value");
    return -1;
  }
  if (!Load()) return -1;
  Json::Value object;
  object["host_type"] = type;
  smtp_->smtp_relay_client_host_type = CompactJson(object);
  return Save();
}

int RelayHost::getRelayHostType(std::string& type) {
  if (!Load()) return -1;
  const std::optional<Json::Value> object = ParseJson(smtp_->smtp_relay_client_host_type);
  if (!object) {
    RELAY_CLIENT_ERR("Wrong host type format");
    return -1;
  }
  type = StoredObject(*object).Text("host_type");
  if (type != kSingleHostType && type != "multiple" && type != "none") {
    RELAY_CLIENT_ERR("Wrong host type value");
    return -1;
  }
  return 0;
}

bool RelayHost::validHostName(const std::string& name) {
  if (PunycodeOrSame(name) == PunycodeOrSame(smtp_->smtp_hostname)) {
    RELAY_CLIENT_ERR("relay hostname cannot be the same as hostname");
    return false;
  }
  if (smtp_->IsLocalDomain(name)) {
    RELAY_CLIENT_ERR("relay hostname cannot be the same as doamin name");
    return false;
  }
  return true;
}

int RelayHost::setSingleRelayHost(const RelayHostInfo& host) {
  if (!Load()) return -1;
  if (!validHostName(host.server)) {
    RELAY_CLIENT_ERR("single host name invalid");
    return kRefusedHostName;
  }
  const std::optional<Json::Value> object = ToJson(host, /*service_name=*/"");
  if (!object) return -1;
  smtp_->smtp_relay_client_single = CompactJson(*object);
  return Save();
}

int RelayHost::getSingleRelayHost(RelayHostInfo& host, bool& empty) {
  if (!Load()) return -1;
  const std::string& text = smtp_->smtp_relay_client_single;
  if (text == "{}") {
    empty = true;
    return 0;
  }
  const std::optional<Json::Value> object = ParseJson(text);
  std::optional<RelayHostInfo> stored = object ? FromJson(*object) : std::nullopt;
  if (!stored) {
    RELAY_CLIENT_ERR("single host info corrupt");
    return -1;
  }
  if (!DecipherPassword(*stored)) return -1;

  host.server = stored->server;
  host.port = stored->port;
  host.security_connection = stored->security_connection;
  host.enable_auth = stored->enable_auth;
  host.auth_name = stored->auth_name;
  host.auth_password = stored->auth_password;
  // Whether this host is used is the host type's to say.
  host.enable = true;
  empty = false;
  return 0;
}

int RelayHost::setRelayHost(const std::string& list_type, const std::list<RelayHostInfo>& hosts) {
  if (!Load()) return -1;
  Json::Value array(Json::arrayValue);
  std::set<std::string> ids;
  for (const RelayHostInfo& host : hosts) {
    if (!host.id.empty() && !ids.insert(host.id).second) {
      RELAY_CLIENT_ERR("host info id is not unique");
      return -1;
    }
    if (!validHostName(host.server)) {
      RELAY_CLIENT_ERR("multiple relay host hostname %s invalid", host.server.c_str());
      return kRefusedHostName;
    }
    std::optional<Json::Value> object =
        ToJson(host, "relay-" + list_type + std::to_string(array.size()));
    if (!object) return -1;
    (*object)["id"] = host.id;
    (*object)["rule_list"] = ToJson(host.rule_list);
    array.append(std::move(*object));
  }
  GiveMissingIds(array, std::move(ids));

  std::string* stored = StoredList(list_type);
  if (!stored) return -1;
  if (!HaveOwnKeys(list_type == kSenderList ? Type::kSender : Type::kRecipient, hosts)) return -1;
  *stored = CompactJson(array);
  return Save();
}

int RelayHost::getRelayHost(const std::string& list_type, std::list<RelayHostInfo>& hosts) {
  const std::string* stored = Load() ? StoredList(list_type) : nullptr;
  if (!stored) return -1;
  const auto corrupt = [] {
    RELAY_CLIENT_ERR("host list corrupt");
    return -1;
  };
  const std::optional<Json::Value> array = ParseJson(*stored);
  if (!array || !array->isArray()) return corrupt();
  for (const Json::Value& element : *array) {
    std::optional<RelayHostInfo> host = FromJson(element);
    if (!host) return corrupt();
    if (!DecipherPassword(*host)) return -1;
    hosts.push_back(std::move(*host));
  }
  return hosts.size();
}
