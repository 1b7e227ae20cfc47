// The outbound relay hosts as Postfix tables.

#include <zarvtarnwell/conf/relay_client.h>

#include <zarvtarnwell/core/utils/text.h>
#include <zarvtarnwell/platform/os/file.h>
#include <zarvtarnwell/platform/package/eai.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

#include "conf/common.h"
#include "conf/relay_common.h"

using namespace zarvtarnwell;
using namespace zarvtarnwell::conf;

namespace {

using FileType = RelayClientFileType;
using Hosts = std::list<RelayHostInfo>;

constexpr char kTransportTable[] = "/var/packages/Orvexa-Server/target/etc/relay_transport";
constexpr char kSenderTable[] = "/var/packages/Orvexa-Server/target/etc/sender_relay";
constexpr char kRelayDir[] = "/var/packages/Orvexa-Server/target/etc/relay";
constexpr char kPasswordTable[] = "/var/packages/Orvexa-Server/target/etc/relay/sasl_passwd";

constexpr int kMaxPort = 65535;

// Each of these says whether a value stays inside its field, and logs if it does not. The log never
// shows a login.

bool CheckField(bool stays_inside, const char* field) {
  if (!stays_inside) RELAY_CLIENT_ERR("%s cannot be written into a table", field);
  return stays_inside;
}

bool IsWordWithout(const std::string& text, const char* delimiters) {
  return text.empty() ||
         (PostfixTable::IsKey(text) && text.find_first_of(delimiters) == std::string::npos);
}

// A bracket would end the host, and a comma begin another next hop.
bool CheckServer(const RelayHostInfo& host) {
  return CheckField(IsWordWithout(PunycodeOrSame(host.server), "[],"), "Server");
}

// It ends at a colon in the table, and is part of a file's name. Postfix reads an empty transport
// as its default one, which would send the mail past the relay host.
bool CheckServiceName(const RelayHostInfo& host) {
  return CheckField(!host.service_name.empty() && IsWordWithout(host.service_name, ":/"),
                    "Service name");
}

// Postfix trims "name:password" and splits it at the first colon.
bool CheckLogin(const RelayHostInfo& host) {
  const std::string login = host.auth_name + ':' + host.auth_password;
  return CheckField(login.find(':') == host.auth_name.size() && TrimSpace(login) == login &&
                        !HasControlCharacter(login) && checkValidUtf8(login),
                    "Login name or password");
}

// One host's part of a table, without its last line break.
std::optional<std::string> HostText(const RelayHostInfo& host, FileType type) {
  if (type == FileType::kSaslPassword) {
    if (!host.enable_auth) return "";
    // ExportAuth has no way to fail: it would leave the login out.
    if (host.enable && !(CheckServer(host) && CheckLogin(host))) return std::nullopt;
    return host.ExportAuth();
  }
  if (type != FileType::kSenderRelay && type != FileType::kRelayTransport) {
    RELAY_CLIENT_ERR("Incorrect relay file type");
    return std::nullopt;
  }
  std::string lines;
  const Type list = type == FileType::kSenderRelay ? Type::kSender : Type::kRecipient;
  if (host.ExportPattern(list, lines) < 0) return std::nullopt;
  return lines;
}

// A table whose content has been checked.
struct Table {
  std::string path;
  mode_t mode;
  std::string text;
};

// A key that two hosts have would only ever lead to the first; one that a host has twice ("Dup" and
// "dup") is written once.
bool ClaimKeys(TableKeys& keys, std::string& text, size_t host) {
  if (keys.Claim(text, host)) return true;
  RELAY_CLIENT_ERR("Rule %s of host %zu is an earlier host's", keys.taken().c_str(), host + 1);
  return false;
}

std::optional<Table> Compose(const std::string& path, FileType type, const Hosts& hosts) {
  Table table{path, type == FileType::kSaslPassword ? 0600u : 0644u, ""};
  TableKeys keys;
  size_t index = 0;
  for (const RelayHostInfo& host : hosts) {
    std::optional<std::string> text = HostText(host, type);
    if (!text) return std::nullopt;
    if (type != FileType::kSaslPassword && !ClaimKeys(keys, *text, index++)) return std::nullopt;
    if (!text->empty()) table.text += *text + '\n';
  }
  return table;
}

bool Write(PostfixTable& file, const Table& table) {
  if (AddLines(file, table.text) && file.Commit()) return true;
  RELAY_CLIENT_ERR("write file %s failed, %s", table.path.c_str(), strerror(errno));
  return false;
}

bool ExportFailed(const std::string& path) {
  RELAY_CLIENT_ERR("export %s failed", path.c_str());
  return false;
}

bool Install(const Table& table) {
  PostfixTable file(table.path, table.mode);
  if (!file.file().ok()) {
    RELAY_CLIENT_ERR("orxMkstemp %s failed", file.file().temp_path().c_str());
    return false;
  }
  return Write(file, table) ? file.Compile() == 0 : ExportFailed(table.path);
}

bool MakeRelayDir() {
  constexpr mode_t kMode = 0755;
  if (mkdir(kRelayDir, kMode) != 0 && errno != EEXIST) {
    RELAY_CLIENT_ERR("Fail to create relay folder, %s", strerror(errno));
    return false;
  }
  // Not through a link: whatever it led to would be emptied.
  const UniqueFd directory(open(kRelayDir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!directory || !FileOwner().Apply(directory.get(), kMode)) {
    RELAY_CLIENT_ERR("Fail to chmod: %s", strerror(errno));
    return false;
  }
  return true;
}

bool RemoveFiles(const std::string& directory, const std::set<std::string>& spared_paths) {
  std::vector<std::string> names;
  if (WLIBCFileEnumDir(directory, "", names, kEnumFiles) < 0) {
    RELAY_CLIENT_ERR("%s not exist", directory.c_str());
    return false;
  }
  for (const std::string& name : names) {
    const std::string path = directory + '/' + name;
    if (spared_paths.contains(path)) continue;
    struct stat status;
    if (stat(path.c_str(), &status) != 0) {
      RELAY_CLIENT_ERR("cannot get stat of %s", path.c_str());
      return false;
    }
    if (!S_ISDIR(status.st_mode) && unlink(path.c_str()) != 0) {
      RELAY_CLIENT_ERR("remove %s failed", path.c_str());
      return false;
    }
  }
  return true;
}

// One table of a whole export, and what is logged if it fails.
struct Job {
  std::string path;
  FileType type;
  Hosts hosts;
  const char* failure;
};

int Fail(const char* message) {
  RELAY_CLIENT_ERR("%s", message);
  return -1;
}

// All tables are checked before the first is written, and the old password tables go last: no
// failure costs a password that works.
int RunExport(const std::vector<Job>& jobs) {
  std::vector<Table> tables;
  for (const Job& job : jobs) {
    std::optional<Table> table = Compose(job.path, job.type, job.hosts);
    if (!table) {
      ExportFailed(job.path);
      return Fail(job.failure);
    }
    tables.push_back(std::move(*table));
  }

  if (!MakeRelayDir()) return -1;
  std::set<std::string> current;
  for (size_t i = 0; i < jobs.size(); ++i) {
    if (!Install(tables[i])) return Fail(jobs[i].failure);
    current.insert({tables[i].path, tables[i].path + kCompiledTableSuffix});
  }
  if (!RemoveFiles(kRelayDir, current)) {
    RELAY_CLIENT_ERR("Fail to remove files in folder %s/", kRelayDir);
    return -1;
  }
  return 0;
}

}  // namespace

namespace zarvtarnwell::conf {

bool HaveOwnKeys(Type list, const std::list<RelayHostInfo>& hosts) {
  TableKeys keys;
  size_t index = 0;
  for (const RelayHostInfo& host : hosts) {
    std::string text;
    for (const Rule& rule : host.enable ? host.rule_list : std::list<Rule>()) {
      std::vector<std::string> rule_keys;
      // Such a rule fails the export, which says why.
      if (rule.ExportRule(list, rule_keys, /*convert=*/true) < 0) continue;
      for (const std::string& key : rule_keys) text += key + '\n';
    }
    if (!ClaimKeys(keys, text, index++)) return false;
  }
  return true;
}

}  // namespace zarvtarnwell::conf

int Rule::ExportRule(Type list, std::vector<std::string>& keys, bool convert) const {
  keys.clear();
  if (rule_type != "address" && rule_type != "domain") {
    return Fail("Rule type is neither a domain nor an address");
  }
  if (list != Type::kSender && list != Type::kRecipient) {
    return Fail("List type is neither sender nor recipient");
  }
  std::string other = pattern;
  if (convert) ZARV::ORVEXA_SERVER::ConvertToPunycodeOrUTF8(pattern, other);
  if (!CheckField(PostfixTable::IsKey(pattern) && PostfixTable::IsKey(other), "Rule pattern"))
    return -1;

  const char* lead = rule_type == "domain" && list == Type::kSender ? "@" : "";
  keys.push_back(lead + pattern);
  if (other != pattern) keys.push_back(lead + other);
  return 0;
}

std::string RelayHostInfo::ExportHostInfo() const {
  if (server.empty() || port < 0 || port > kMaxPort) {
    RELAY_CLIENT_ERR("empty host or incorrect port number");
    return "";
  }
  if (!CheckServer(*this)) return "";
  return '[' + PunycodeOrSame(server) + "]:" + std::to_string(port);
}

std::string RelayHostInfo::ExportAuth() const {
  const std::string next_hop = ExportHostInfo();
  if (!enable_auth || !enable) return "";
  if (auth_name.empty() || auth_password.empty()) {
    RELAY_CLIENT_ERR("Host authentication info lost");
    return "";
  }
  if (next_hop.empty() || !CheckLogin(*this)) return "";
  return next_hop + ' ' + auth_name + ':' + auth_password;
}

int RelayHostInfo::ExportPattern(Type list, std::string& lines) const {
  lines.clear();
  const std::string next_hop = ExportHostInfo();
  if (next_hop.empty()) return -1;
  if (!enable) return 0;
  if (!CheckServiceName(*this)) return -1;

  std::string text;
  for (const Rule& rule : rule_list) {
    std::vector<std::string> keys;
    if (rule.ExportRule(list, keys, /*convert=*/true) < 0) return -1;
    for (const std::string& key : keys) text += key + ' ' + service_name + ':' + next_hop + '\n';
  }
  lines = std::move(text);
  return 0;
}

int RelayHost::exportRelayMap() {
  std::vector<Job> jobs;
  std::string host_type;
  if (getRelayHostType(host_type) < 0) return Fail("get relay host type failed");
  if (host_type == kSingleHostType) {
    RelayHostInfo host;
    bool empty = false;
    if (getSingleRelayHost(host, empty) < 0) return Fail("get single relay host info failed");
    jobs.push_back({kPasswordTable,
                    FileType::kSaslPassword,
                    {host},
                    "export empty relay transport maps failed"});
  }

  Hosts senders;
  Hosts recipients;
  if (getRelayHost(kSenderList, senders) < 0) return Fail("get sender relay host failed");
  if (getRelayHost(kRecipientList, recipients) < 0) return Fail("get recipient relay host failed");
  // These two check the service name of every enabled host, before any path made of one is used.
  jobs.push_back({kTransportTable, FileType::kRelayTransport, recipients,
                  "export relay transport maps failed"});
  jobs.push_back({kSenderTable, FileType::kSenderRelay, senders, "export sender relay failed"});

  for (const Hosts* hosts : {&recipients, &senders}) {
    for (const RelayHostInfo& host : *hosts) {
      if (!host.enable) continue;
      jobs.push_back({kPasswordTable + ('_' + host.service_name),
                      FileType::kSaslPassword,
                      {host},
                      "export sasl password failed"});
    }
  }
  return RunExport(jobs);
}

int RelayHost::exportRelayHost(std::string path, RelayClientFileType type, Hosts hosts) {
  const std::optional<Table> table = Compose(path, type, hosts);
  return (table ? Install(*table) : ExportFailed(path)) ? 0 : -1;
}

int RelayHost::exportFile(const std::string& path, RelayClientFileType type, Hosts hosts) {
  const std::optional<Table> table = Compose(path, type, hosts);
  if (!table) return -1;
  PostfixTable file(path, table->mode);
  if (!file.file().ok() || IsSpecialFile(path)) {
    RELAY_CLIENT_ERR("open file %s fail", path.c_str());
    return -1;
  }
  return Write(file, *table) ? 0 : -1;
}

int RelayHost::removeAllFiles(const std::string& directory) {
  return RemoveFiles(directory, {}) ? 0 : -1;
}
