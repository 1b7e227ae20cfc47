// tarnwell-seed-store: gives a new cluster the keys that must be readable before anybody has set
// them. ClusterDaemon.sh runs it at every start of the backend's master, before the dispatcher.
//
// It never changes a key that the backend or this node's store has, so it may be run at any time.

#include <zarvtarnwell/cluster/config_store.h>
#include <zarvtarnwell/cluster/tarnwell_cluster.h>
#include <zarvtarnwell/platform/os/exec.h>
#include <zarvtarnwell/platform/os/json.h>
#include <zarvtarnwell/platform/package/account_type.h>
#include <zarvtarnwell/platform/package/cluster_keys.h>
#include <zarvtarnwell/platform/package/key_tree.h>
#include <zarvtarnwell/platform/package/paths.h>

#include <cstdio>
#include <cstdlib>

using namespace zarvtarnwell;
using ZARV::ORVEXA_SERVER::ZARVMailNodeCluster;

namespace {

// The peer list is not among them: see Seed.
constexpr std::pair<const char*, const char*> kDefaults[] = {
    {kBackendPeersKey, ""},
    {kMailerKey, ""},
    {kStoragerKey, ""},
    {kBalancerKey, ""},
    {kMailerWeightsKey, ""},
    {kMasterBalancerKey, ""},
    {kBalancerEnableKey, "no"},
    {kBalancerAddressKey, ""},
    {kBalancerNetmaskKey, ""},

    {kAccountTypeKey, "local"},
    {kLdapDomainKey, ""},
    {kWinDomainKey, ""},
    {"smtp_main_domain", "localdomain"},
    {"smtp_port", "25"},
    {"canonical_domain", ""},
    {"virtual_multiple_domain", ""},
    {"postscreen_dnsbl_server", ""},
    {"greylist_rule_list", ""},

    {"mcp_rules", "[]\n"},
    {"fts_allowed_user", ""},
    {"fts_allowed_group", ""},
    {"fts_forbidden_user", ""},
    {"fts_forbidden_group", ""},
};

// Not mailConfSet, which takes a missing key for an empty one and would not write it.
bool StoreIfMissing(const std::string& key, const std::string& value) {
  std::string stored;
  return mailConfGet(key, stored) == 0 ||
         dumpMailConfToFile(toLeagalFileName(key), key, value, /*remove=*/false,
                            /*useKeyTree=*/true, kStoreDir, 0, /*sync=*/false, nullptr) > 0;
}

// Offers the backend what the store holds, which is not the default if the backend lost its data.
bool PublishIfMissing(ZARVMailNodeCluster& cluster, const std::string& key) {
  std::string value;
  if (mailConfGet(key, value) < 0) return false;
  const std::string completed = orvexa::config::KeyTreeStore::instance().keyComplete(key);
  return WLIBCExec(kBackendUtility, "backend-command", "--command", "create", "--key", completed,
                   "--value", value, "--ttl", "0") == 0 ||
         cluster.exist(key);
}

// The peer list is the first key of the store, because writing the others reads it, and the last of
// the backend, where it shows that the seeding has been finished.
bool Seed(ZARVMailNodeCluster& cluster) {
  if (cluster.exist(kPeersKey)) return true;
  if (!StoreIfMissing(kPeersKey, "")) return false;
  for (const auto& [key, value] : kDefaults) {
    if (!StoreIfMissing(key, value) || !PublishIfMissing(cluster, key)) return false;
  }

  Json::Value mapping;
  if (loadMailJsonFromFile(kMappingTable, mapping, kStoreDir) < 0 || !mapping.isObject()) {
    return false;
  }
  for (const std::string& id : mapping.getMemberNames()) {
    if (!PublishIfMissing(cluster, id)) return false;
  }
  return PublishIfMissing(cluster, kPeersKey);
}

}  // namespace

int main() {
  ZARVMailNodeCluster cluster;
  if (Seed(cluster)) return EXIT_SUCCESS;
  std::fputs("tarnwell-seed-store: cannot write the first settings\n", stderr);
  return EXIT_FAILURE;
}
