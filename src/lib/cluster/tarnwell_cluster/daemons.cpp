// The scripts that drive the daemons and the firewall, and the mail resync after a fail-over.

#include <zarvtarnwell/cluster/config_store.h>
#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/core/utils/text.h>
#include <zarvtarnwell/platform/os/error.h>
#include <zarvtarnwell/platform/os/file.h>
#include <zarvtarnwell/platform/os/fork.h>
#include <zarvtarnwell/platform/package/account_type.h>
#include <zarvtarnwell/platform/package/cluster_keys.h>
#include <zarvtarnwell/platform/package/paths.h>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cluster/tarnwell_cluster/management.h"

using namespace zarvtarnwell;

namespace ZARV::ORVEXA_SERVER {
namespace {

constexpr char kConfigSyncScript[] =
    "/var/packages/Orvexa-Server/target/backend_hook/scripts/reSyncfileFromLog.py";
constexpr char kMailSyncScript[] =
    "/var/packages/Orvexa-Server/target/backend_hook/scripts/mailSync.py";

constexpr int kMailSyncHealthAttempts = 60;
constexpr unsigned kFailoverSettleSeconds = 60;

bool RunClusterScript(const char* verb, const char* option = nullptr) {
  Argv argv = {kClusterScript, verb};
  if (option != nullptr) argv.push_back(option);
  const int status = ExecAsRoot(argv);
  if (status != 0) MAILLOG_ERR("Failed to %s %s, err: %d", kClusterScript, verb, status);
  return status == 0;
}

void reSyncFileFromLog() {
  if (ExecAsRoot({kConfigSyncScript}) != 0) MAILLOG_ERR("failed to execute %s", kConfigSyncScript);
}

// True also if there is nothing to do.
bool ResumeMailSync(ZARVMailNodeCluster& cluster, const std::string& self) {
  if (checkAAStructure() != 1) return true;
  std::string enabled;
  if (mailConfGet(kBalancerEnableKey, enabled) < 0) {
    MAILLOG_ERR("Failed to get %s", kBalancerEnableKey);
    return false;
  }
  if (enabled != "yes" || cluster.isServiceSync(kDovecotService, self, "")) return true;

  sleep(kFailoverSettleSeconds);
  if (!cluster.isClusterHealth(/*useCache=*/false)) return false;
  if (cluster.isBlancerMaster()) return true;
  std::string master;
  if (!cluster.getMasterBalancer(master) || master.empty()) {
    MAILLOG_ERR("failed to get balancer ip");
    return false;
  }
  if (!cluster.syncMail(master)) {
    MAILLOG_ERR("failed to start sync mail");
    return false;
  }
  return true;
}

}  // namespace

bool ZARVMailNodeCluster::start(const NodeIPs& nodeIPs) {
  const std::vector<std::string> ips = AllAddresses(nodeIPs);
  if (!refreshFirewall(ips)) {
    MAILLOG_ERR("Failed to refresh firewall [%s]", StringJoin(ips, " ").c_str());
    return false;
  }
  return RunClusterScript("start");
}

bool ZARVMailNodeCluster::stop() { return RunClusterScript("stop"); }

bool ZARVMailNodeCluster::watchRestart(bool restore) {
  return RunClusterScript("watch_restart", restore ? nullptr : "--no_restore");
}

bool ZARVMailNodeCluster::backendRestart() { return RunClusterScript("backend_restart"); }

bool ZARVMailNodeCluster::stopDaemons() {
  std::vector<std::string> names;
  if (WLIBCFileEnumDir(kDaemonScriptDir, ".sh", names, kEnumFilesBySuffix) < 0) {
    MAILLOG_ERR("Failed to list Dir %s error [%s]", kDaemonScriptDir, strerror(errno));
    return true;
  }
  bool all_stopped = true;
  for (const std::string& name : names) {
    if (name == "util.sh" || name == "syslog.sh") continue;
    const std::string script = kDaemonScriptDir + name;
    if (WLIBCExec(script, "stop") == 0) continue;
    MAILLOG_ERR("Failed to %s stop", script.c_str());
    all_stopped = false;
  }
  return all_stopped;
}

bool ZARVMailNodeCluster::refreshFirewall(const std::vector<std::string>& ips) {
  if (ips.empty()) {
    MAILLOG_ERR("There are no ip!!!!!");
    return true;
  }
  const std::string list = StringJoin(ips, " ");
  if (ExecAsRoot({kFirewallScript, "start", list}) == 0) return true;
  MAILLOG_ERR("Failed to %s start [%s]", kFirewallScript, list.c_str());
  if (ExecAsRoot({kFirewallScript, "stop"}) != 0) MAILLOG_ERR("Failed to %s stop", kFirewallScript);
  return false;
}

bool ZARVMailNodeCluster::syncConfig(const std::string&, const std::string&, const std::string&,
                                     const std::string&, int) {
  reSyncFileFromLog();
  return true;
}

bool ZARVMailNodeCluster::syncMail(const std::string& ip) {
  for (int attempt = 0; attempt < kMailSyncHealthAttempts; ++attempt) {
    if (isClusterHealth(/*useCache=*/false)) break;
    SYSLOG_DEBUG("Wait cluster become health and then start syncing mail...");
    sleep(1);
  }
  std::string domain;
  if (smtpAccountDomainGet(domain) < 0) {
    MAILLOG_ERR("Failed to get smtp domain name");
    return false;
  }
  const std::string port = std::to_string(kMailSyncPort);
  if (ExecAsRoot({kMailSyncScript, "-d", domain, "-s", ip, "-p", port}) != 0) {
    MAILLOG_ERR("Failed to sync mail");
    return false;
  }
  return true;
}

void ZARVMailNodeCluster::failoverResumMailSync() {
  const WLIBCForkResult side = WLIBCProcForkChildNoWait();
  if (side == kForkFailed) MAILLOG_ERR("failed to fork error[%X]", WLIBCErrGet());
  if (side != kForkInChild) return;
  // Not even an exception may take the child back into the caller's code.
  [this]() noexcept { _exit(ResumeMailSync(*this, hostID) ? EXIT_SUCCESS : EXIT_FAILURE); }();
}

}  // namespace ZARV::ORVEXA_SERVER
