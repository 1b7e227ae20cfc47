#include <zarvtarnwell/conf/relay_host.h>

#include <zarvtarnwell/core/utils/net.h>
#include <zarvtarnwell/core/utils/text.h>
#include <zarvtarnwell/platform/os/exec.h>
#include <zarvtarnwell/platform/os/file.h>
#include <zarvtarnwell/platform/os/json.h>
#include <zarvtarnwell/platform/package/eai.h>

#include <cerrno>
#include <cstring>

#include "conf/relay_common.h"

using namespace zarvtarnwell;
using namespace zarvtarnwell::conf;

namespace {

constexpr char kNetworkTable[] = "/var/packages/Orvexa-Server/target/etc/trust_network";
constexpr char kDomainTable[] = "/var/packages/Orvexa-Server/target/etc/relay_domains";
constexpr char kPostconf[] = "/var/packages/Orvexa-Server/target/sbin/postconf";

constexpr char kNetworkList[] = "network";
constexpr char kDomainList[] = "domain";

constexpr char kPermit[] = "OK";

std::string PermitLine(const std::string& key) { return key + ' ' + kPermit; }

std::optional<std::list<RelayClientInfo>> ParseEntries(const std::string& text) {
  const std::optional<Json::Value> list = ParseJson(text);
  if (!list || !list->isArray()) return std::nullopt;
  std::list<RelayClientInfo> entries;
  for (const Json::Value& element : *list) {
    StoredObject entry(element);
    entries.push_back({entry.Text("description"), entry.Bool("enable"), entry.Text("pattern")});
    if (!entry.ok()) return std::nullopt;
  }
  return entries;
}

// Only a line that reached its end counts: "10.1.0.0/16" cut short trusts half the Internet.
std::optional<std::vector<std::string>> ParseMynetworks(const std::string& output) {
  constexpr std::string_view kLead = "mynetworks =";
  WLIBSZLIST lines;
  WLIBCStrTok(output, "\n", lines);
  lines.pop_back();
  for (const std::string& line : lines) {
    if (!line.starts_with(kLead)) continue;
    const std::string value(TrimSpace(std::string_view(line).substr(kLead.size())));
    std::vector<std::string> networks;
    if (value.empty()) {
      RELAY_HOST_ERR("mynetworks default value empty");
    } else if (!stringSplit(networks, value, " ", /*trim=*/true, /*compress=*/false)) {
      RELAY_HOST_ERR("mynetworks process default mynetwork failed");
    } else {
      return networks;
    }
    break;
  }
  return std::nullopt;
}

bool Commit(PostfixTable& table, const std::string& path) {
  if (table.Commit()) return true;
  RELAY_HOST_ERR("replace file %s failed, %s", path.c_str(), strerror(errno));
  return false;
}

}  // namespace

int RelayClientInfo::ExportPattern(RelayHostFileType type, std::string& lines) const {
  lines.clear();
  if (type == RelayHostFileType::kNetwork) {
    std::string network;
    // Text after the mask would widen the network that may relay without logging in.
    const bool whole = IsWholeMask(pattern);
    if (!whole) RELAY_HOST_ERR("Text follows the mask of %s", pattern.c_str());
    if (!whole || convertToCIDR(pattern, network) < 0) {
      MAILLOG_ERR("convert to CIDR pattern failed: %s", pattern.c_str());
      return -1;
    }
    lines = PermitLine(network);
    return 0;
  }

  std::string other;
  const bool has_other = ZARV::ORVEXA_SERVER::ConvertToPunycodeOrUTF8(pattern, other) == 0;
  if (!PostfixTable::IsKey(pattern) || (has_other && !PostfixTable::IsKey(other))) {
    RELAY_HOST_ERR("Relay domain cannot be a key of a table");
    return -1;
  }
  if (has_other) lines = PermitLine(other) + '\n';
  lines += PermitLine(pattern);
  return 0;
}

bool RelayClient::Load() {
  if (smtp_.emplace().LoadSettings() >= 0) return true;
  RELAY_HOST_ERR("postfix loading failed");
  return false;
}

std::string* RelayClient::StoredList(const std::string& list_type) {
  if (list_type == kNetworkList) return &smtp_->smtp_relay_host_network;
  if (list_type == kDomainList) return &smtp_->smtp_relay_host_domain;
  RELAY_HOST_ERR("Incorrect list type %s", list_type.c_str());
  return nullptr;
}

int RelayClient::setRelayClient(const std::string& list_type, const Json::Value& list) {
  std::string* stored = Load() ? StoredList(list_type) : nullptr;
  if (!stored) return -1;
  *stored = CompactJson(list);
  if (smtp_->SaveSettings() < 0) {
    RELAY_HOST_ERR("postfix save settings failed");
    return -1;
  }
  return 0;
}

int RelayClient::getRelayClient(const std::string& list_type, std::list<RelayClientInfo>& entries) {
  const std::string* stored = Load() ? StoredList(list_type) : nullptr;
  if (!stored) return -1;
  std::optional<std::list<RelayClientInfo>> parsed = ParseEntries(*stored);
  if (!parsed) {
    RELAY_HOST_ERR("Relay client list corrupt");
    return -1;
  }
  entries.splice(entries.end(), *parsed);
  return entries.size();
}

int RelayClient::getDefaultMynetworks(std::vector<std::string>& networks) {
  WLIBCPipe postconf = WLIBCPopen(kPostconf, "r", "-d", "mynetworks");
  std::string output;
  const bool was_read = postconf && postconf->Read(output);
  const int status = was_read ? WLIBCPclose(postconf) : -1;
  if (!was_read || status > 0) {
    RELAY_HOST_ERR("postconf get default value failed");
    return -1;
  }
  const std::optional<std::vector<std::string>> defaults = ParseMynetworks(output);
  if (status < 0) RELAY_HOST_ERR("close file descriptor failed");
  if (!defaults) return -1;
  networks.insert(networks.end(), defaults->begin(), defaults->end());
  return status < 0 ? 1 : 0;
}

// Writes the whole table to disk, short of putting it in place.
bool RelayClient::Fill(PostfixTable& table, RelayHostFileType type) {
  const bool networks = type == RelayHostFileType::kNetwork;
  if (!networks && type != RelayHostFileType::kDomain) {
    RELAY_HOST_ERR("Incorrect write file type");
    return false;
  }
  std::list<RelayClientInfo> entries;
  if (getRelayClient(networks ? kNetworkList : kDomainList, entries) < 0) {
    RELAY_HOST_ERR("get relay client failed");
    return false;
  }

  if (networks) {
    std::vector<std::string> trusted;
    if (!smtp_->smtp_ignore_lan_auth) {
      trusted = {"127.0.0.0/8", "[::1]/128"};
    } else if (getDefaultMynetworks(trusted) < 0) {
      RELAY_HOST_ERR("Get mynetworks default value failed");
      return false;
    }
    for (const std::string& network : trusted) table.Add(network, kPermit);
  }
  // Every domain is let through alike: a second spelling of one ("Dup", "dup") is left out.
  TableKeys keys;
  for (const RelayClientInfo& entry : entries) {
    if (!entry.enable) continue;
    std::string lines;
    if (entry.ExportPattern(type, lines) < 0) {
      RELAY_HOST_ERR("Export pattern %s failed", entry.pattern.c_str());
      return false;
    }
    if (!networks) keys.Claim(lines, 0);
    AddLines(table, lines);
  }
  if (table.Finish()) return true;
  RELAY_HOST_ERR("write file %s failed, %s", table.file().temp_path().c_str(), strerror(errno));
  return false;
}

int RelayClient::exportFile(const std::string& path, RelayHostFileType type) {
  PostfixTable table(path);
  if (!table.file().ok() || IsSpecialFile(path)) {
    RELAY_HOST_ERR("open file %s fail", path.c_str());
    return -1;
  }
  return Fill(table, type) && Commit(table, path) ? 0 : -1;
}

int RelayClient::exportRelayMap() {
  PostfixTable networks(kNetworkTable);
  PostfixTable domains(kDomainTable);
  for (const PostfixTable* table : {&networks, &domains}) {
    if (!table->file().ok()) {
      RELAY_HOST_ERR("create file %s failed", table->file().temp_path().c_str());
      return -1;
    }
  }
  if (!Fill(networks, RelayHostFileType::kNetwork) || !Fill(domains, RelayHostFileType::kDomain) ||
      !Commit(networks, kNetworkTable) || !Commit(domains, kDomainTable)) {
    return 1;
  }
  // Postfix reads a CIDR table as it is.
  if (domains.Compile() != 0) {
    RELAY_HOST_ERR("postmap %s failed", kDomainTable);
    return 1;
  }
  return 0;
}
