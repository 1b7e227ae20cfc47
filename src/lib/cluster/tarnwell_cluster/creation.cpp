// Preparing this node for a new cluster, and wiping the old one from it.

#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/core/utils/text.h>
#include <zarvtarnwell/platform/os/file.h>
#include <zarvtarnwell/platform/os/firewall.h>
#include <zarvtarnwell/platform/package/owner.h>
#include <zarvtarnwell/platform/package/paths.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "cluster/tarnwell_cluster/management.h"

using namespace zarvtarnwell;

const char* szgMailFWServices[] = {
    "mail_haproxy_smtp",
    "mail_haproxy_smtp_ssl",
    "mail_haproxy_smtp_tls",
    "mail_smtp",
    "mail_smtps",
    "mail_smtp_tls",
    "mail_pop3",
    "mail_pop3s",
    "mail_imap",
    "mail_imaps",
    nullptr,
};

namespace ZARV::ORVEXA_SERVER {
namespace {

constexpr char kIfconfig[] = "/sbin/ifconfig";
constexpr char kRm[] = "/bin/rm";
constexpr char kMv[] = "/bin/mv";

constexpr char kNodeKeyDir[] = "/var/packages/Orvexa-Server/etc/internal-ssl";
constexpr char kServiceRegistryFile[] = "/tmp/orvexa_server/service_status_db/register.json";
constexpr char kDovecotReplicatorFile[] = "/var/lib/dovecot/replicator.db";

void ReserveMailPorts() {
  std::vector<std::string> closed;
  for (const char* const* service = szgMailFWServices; *service != nullptr; ++service) {
    if (!AsRoot([&] { return ZARVFwPortsCheckAllowByAdapter(*service); })) {
      closed.push_back(*service);
    }
  }
  if (closed.empty()) return;
  if (AsRoot([&] { return WLIBFwRuleReserveServInsert(StringJoin(closed, ",")); }) < 0) {
    MAILLOG_ERR("Failed to WLIBFwRuleReserveServInsert()");
  }
}

// Fails wherever the alias is not up, which is on most nodes.
void TakeDown(const std::string& alias) {
  ENTERCriticalSection;
  const auto ifconfig = Subprocess::Start({kIfconfig, alias, "down"}, {.discard_errors = true});
  if (!ifconfig || ifconfig->Wait() != 0) MAILLOG_ERR("failed to set %s down", alias.c_str());
}

bool MoveToBackup(const std::string& store) {
  const std::string backup = store + "_bak";
  ENTERCriticalSection;
  // Were the old backup still there, mv would put the store inside it.
  if (WLIBCExec(kRm, "-fr", backup) == 0 && WLIBCExec(kMv, store, backup) == 0) return true;
  MAILLOG_ERR("Failed to move %s to %s", store.c_str(), backup.c_str());
  return false;
}

}  // namespace

bool ZARVMailNodeCluster::setupEnv(const IdIpMap& map, const std::vector<std::string>&,
                                   const std::vector<std::string>& backendNodes,
                                   const std::string& password) {
  std::vector<std::string> ips;
  for (const auto& [id, ip] : map) ips.push_back(ip);
  hostIP = searchHostIP(ips);
  if (hostIP.empty()) {
    MAILLOG_ERR("Failed to get hostIP");
    return false;
  }
  const std::string self = std::ranges::find(map, hostIP, &IdIpMap::value_type::second)->first;

  if (!stop()) {
    MAILLOG_ERR("Failed to stop backend so cannot setup");
    return false;
  }
  if (!clusterCleanup()) {
    MAILLOG_ERR("Failed to clean up cluster");
    return false;
  }
  // The id file went with the store, and has to be written even if the id stays the same.
  hostID.clear();
  if (!localIdIpMapUpdate(map, self, /*sync=*/false, /*onlySelf=*/false)) {
    MAILLOG_ERR("Failed to update local idIPMap");
    return false;
  }
  std::vector<std::string> backend_ips;
  for (const std::string& id : backendNodes) backend_ips.push_back(idToIP(id));

  if (ExecAsRoot({kClusterScript, "generate_certificate"}) != 0) {
    MAILLOG_ERR("Failed to generate new certificate");
    return false;
  }
  ReserveMailPorts();
  if (!genBackendConf(password)) {
    MAILLOG_ERR("Failed to create backend conf");
    return false;
  }
  return setupBackendEnv(backend_ips, hostIP);
}

bool ZARVMailNodeCluster::clusterCleanup() {
  if (const std::string alias = getBalancerIF(); !alias.empty()) TakeDown(alias);
  // The daemons first: the firewall keeps the cluster's ports closed while one of them still runs.
  AsRoot([this] {
    stopDaemons();
    if (WLIBCExec(kFirewallScript, "stop") != 0) MAILLOG_ERR("failed to remove firewall rules");
  });

  const std::string store(kStoreDir, std::strlen(kStoreDir) - 1);  // without the final slash
  if (WLIBCFileCheckDir(store) && !MoveToBackup(store)) return false;

  ENTERCriticalSection;
  WLIBCExec(kRm, "-fr", store, kNodeCertificateDir, kNodeKeyDir, kBackendDir);
  unlink(kServiceRegistryFile);
  unlink(kDovecotReplicatorFile);
  if (mkdir(store.c_str(), 0755) != 0) {
    MAILLOG_ERR("Failed to mkdir %s, error: %s", kStoreDir, strerror(errno));
    return false;
  }
  return mailFileOwnerModeSet(store, kPackageUser, 0755) == 0;
}

}  // namespace ZARV::ORVEXA_SERVER
