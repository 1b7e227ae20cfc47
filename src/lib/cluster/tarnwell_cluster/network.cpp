// This machine's interfaces, and the addresses that the cluster uses.

#include <zarvtarnwell/cluster/config_store.h>
#include <zarvtarnwell/cluster/tarnwell_cluster.h>
#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/platform/os/network.h>
#include <zarvtarnwell/platform/package/cluster_keys.h>

#include <algorithm>
#include <set>

using namespace zarvtarnwell;

namespace ZARV::ORVEXA_SERVER {
namespace {

// Reads the interfaces of this machine and answers from them which addresses are its own, which
// interface carries the host address and whether an address is already in use. getNodeIPIFMap
// builds a new map from address to interface name on each call, and the lookups by name or address
// start from it. The addresses of the other members come from their per-node lists in the
// settings.
constexpr char kBalancerAliasSuffix[] = ":ORX";

bool ListUsableInterfaces(WLIBNetEnumMode mode, std::vector<ZARVNETIF>& interfaces) {
  if (const int count = WLIBNetInterfaceEnum(interfaces, mode); count < 1) {
    MAILLOG_ERR("%s", count < 0 ? "Get interface info fail." : "No interface.");
    return false;
  }
  // This runs after the count check, so the result can be true with an empty list, when no
  // interface is connected with a valid address.
  std::erase_if(interfaces, [](const ZARVNETIF& interface) {
    return interface.state != kNetConnected || !BlWLIBIsIpAddr(interface.ip);
  });
  return true;
}

}  // namespace

bool ZARVMailNodeCluster::getNodeIPIFMap(std::map<std::string, std::string>& map) {
  // An interface that a pair of machines shares is known by the pair's address alone.
  std::vector<ZARVNETIF> paired;
  if (isKXV() && !ListUsableInterfaces(kNetEnumPairing, paired)) return false;
  std::set<std::string> paired_names;
  for (const ZARVNETIF& interface : paired) {
    map[interface.ip] = interface.name;
    paired_names.insert(interface.name);
  }

  std::vector<ZARVNETIF> all;
  if (!ListUsableInterfaces(kNetEnumAll, all)) return false;
  for (const ZARVNETIF& interface : all) {
    if (!paired_names.contains(interface.name)) map[interface.ip] = interface.name;
  }
  return true;
}

// Appends to `out` without clearing it; isConflicWithExistIP relies on that to add these addresses
// to those of the peers.
bool ZARVMailNodeCluster::getNodeIPList(std::vector<std::string>& out) {
  std::map<std::string, std::string> interfaces;
  if (!getNodeIPIFMap(interfaces)) return false;
  for (const auto& [ip, name] : interfaces) out.push_back(ip);
  return true;
}

bool ZARVMailNodeCluster::isIFStatic(const std::string& ifName) {
  return ZARVNetIfIsStaticIP(ifName);
}

std::string ZARVMailNodeCluster::getHostIF() {
  std::string bound;
  if (mailConfGet(kNodeBindIFPrefix + getHostID(), bound) == 0 && !bound.empty()) return bound;

  std::map<std::string, std::string> interfaces;
  getNodeIPIFMap(interfaces);
  if (hostIP.empty()) {
    SYSLOG_DEBUG("There are no host IP so cannot get host interface");
    return "";
  }
  // An address that no interface carries yields "", the same answer as for an empty host address.
  return interfaces[hostIP];
}

std::string ZARVMailNodeCluster::getBalancerIF() {
  const std::string name = getHostIF();
  // "eth0" becomes "eth0:ORX", while an unknown interface stays "" and never turns into a bare
  // suffix.
  return name.empty() ? "" : name + kBalancerAliasSuffix;
}

std::string ZARVMailNodeCluster::getIFIP(const std::string& ifName) {
  std::map<std::string, std::string> interfaces;
  if (!getNodeIPIFMap(interfaces)) return "";
  for (const auto& [ip, name] : interfaces) {
    if (name == ifName) return ip;
  }
  return "";
}

std::string ZARVMailNodeCluster::searchHostIP(const std::vector<std::string>& candidates) {
  std::vector<std::string> own;
  getNodeIPList(own);
  // The order of the candidates decides, not that of the interfaces: the first candidate that this
  // machine owns is returned.
  const auto found = std::ranges::find_first_of(candidates, own);
  return found == candidates.end() ? "" : *found;
}

bool ZARVMailNodeCluster::getAllNodeIPs(std::vector<std::string>& out) {
  std::vector<std::string> peers;
  listPeers(peers);
  for (const std::string& peer : peers) {
    std::vector<std::string> ips;
    listKeySplitByToken(kNodeIPListPrefix + peer, ips, " ");
    out.insert(out.end(), ips.begin(), ips.end());
  }
  return true;
}

// Whatever cannot be ruled out counts as a conflict: an empty address, or a failure to list this
// machine's own addresses.
bool ZARVMailNodeCluster::isConflicWithExistIP(const std::string& ip, bool withPeers) {
  if (ip.empty()) return true;
  std::vector<std::string> used;
  if (withPeers) getAllNodeIPs(used);
  if (!getNodeIPList(used)) {
    MAILLOG_ERR("Failed to get node IP list");
    return true;
  }
  return std::ranges::find(used, ip) != used.end();
}

}  // namespace ZARV::ORVEXA_SERVER
