// What the sources that manage the cluster share.

#pragma once

#include <zarvtarnwell/cluster/tarnwell_cluster.h>
#include <zarvtarnwell/core/privileges.h>
#include <zarvtarnwell/platform/os/exec.h>

#include <string>
#include <vector>

namespace ZARV::ORVEXA_SERVER {

inline constexpr char kFirewallScript[] = "/var/packages/Orvexa-Server/target/scripts/firewall.sh";

// These have no final slash, with which a link in a directory's place would be followed.

// The backend server's configuration and data.
inline constexpr char kBackendDir[] = "/var/spool/@Orvexa-Server/cluster";
// The certificates of the nodes, as "<node id>.crt".
inline constexpr char kNodeCertificateDir[] = "/var/packages/Orvexa-Server/etc/internal-ca-ssl";

inline constexpr NodeRole kAllRoles[] = {kRoleMailer, kRoleStorager, kRoleBalancer};

// Runs a program in a root section. Returns its exit status, or -1.
inline int ExecAsRoot(const zarvtarnwell::Argv& argv,
                      zarvtarnwell::SourcePlace where = zarvtarnwell::SourcePlace::Here()) {
  return zarvtarnwell::AsRoot([&] { return WLIBCExecv(argv); }, where);
}

// The addresses of all nodes in one list, in the order of their ids.
inline std::vector<std::string> AllAddresses(const NodeIPs& nodes) {
  std::vector<std::string> all;
  for (const auto& [id, ips] : nodes) all.insert(all.end(), ips.begin(), ips.end());
  return all;
}

}  // namespace ZARV::ORVEXA_SERVER
