// The services of a role: their sync marks, and their entries in the service registry.

#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/platform/package/key_tree.h>
#include <zarvtarnwell/platform/package/paths.h>

#include "cluster/tarnwell_cluster/management.h"

using namespace zarvtarnwell;
using orvexa::config::KeyTreeStore;

namespace ZARV::ORVEXA_SERVER {
namespace {

// Finds the services of a role in the key tree, sets or clears their sync marks for one node, and
// takes a node's services out of the registry through the backend utility. Marks set here are
// given 90 seconds. Both walks over the services carry on after a failure, so one bad service does
// not keep the rest from being handled.
constexpr int kRoleMarkSeconds = 90;

std::vector<std::string> ServicesOf(NodeRole role) {
  std::vector<std::string> services;
  KeyTreeStore::instance().roleKeyToServ(ZARVMailNodeCluster::getRoleKey(role), services);
  return services;
}

}  // namespace

std::string composeRegisterMsg(const std::string& a, const std::string& b, const std::string& c,
                               const std::string& d) {
  // The parts "1", "2", "3" and "4" give "1 2/3 4".
  return a + ' ' + b + '/' + c + ' ' + d;
}

bool ZARVMailNodeCluster::setRoleServSync(NodeRole role, const std::string& node, bool done) {
  bool all_set = true;
  for (const std::string& service : ServicesOf(role)) {
    // A service without a script gets no mark and does not count as a failure.
    if (KeyTreeStore::instance().getServScript(service).empty()) continue;
    if (setServiceSync(service, node, done, kRoleMarkSeconds, "")) continue;
    MAILLOG_ERR("Failed to setServiceSync of %s, but continue", service.c_str());
    all_set = false;
  }
  return all_set;
}

bool ZARVMailNodeCluster::deregisterServ(const std::string& service, const std::string& node) {
  return WLIBCExecl(kBackendUtility, kExecWait, "orvexa_server_command", "--deregister",
                    "--service_name", service, "--server_id", node) == 0;
}

// Failures are only logged, so the caller cannot tell whether an entry remains.
void ZARVMailNodeCluster::deregisterNodeServ(const std::string& node) {
  for (const NodeRole role : kAllRoles) {
    for (const std::string& service : ServicesOf(role)) {
      if (deregisterServ(service, node)) continue;
      MAILLOG_ERR("Failed to deregister service [%s] server id [%s]", service.c_str(),
                  node.c_str());
    }
  }
}

}  // namespace ZARV::ORVEXA_SERVER
