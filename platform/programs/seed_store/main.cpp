// tarnwell-seed-store: gives a new cluster the keys that must be readable before anybody has set
// them. ClusterDaemon.sh runs it at every start of the backend's master, before the dispatcher.
//
// It never changes a key that the backend or this node's store has, so it may be run at any time.

#include <zarvtarnwell/platform/os/json.h>
#include <zarvtarnwell/platform/package/account_type.h>
#include <zarvtarnwell/platform/package/cluster_keys.h>
#include <zarvtarnwell/platform/package/paths.h>
#include <zarvtarnwell/platform/package/setting_keys.h>
#include <zarvtarnwell/platform/package/store_reader.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "backend/backend.h"
#include "cluster/store_file.h"

using namespace zarvtarnwell;

namespace {

constexpr std::pair<const char*, const char*> kDefaults[] = {
    {kBackendPeersKey, ""},      {kMailerKey, ""},
    {kStoragerKey, ""},          {kBalancerKey, ""},
    {kMailerWeightsKey, ""},     {kMasterBalancerKey, ""},
    {kBalancerEnableKey, "no"},  {kBalancerAddressKey, ""},
    {kBalancerNetmaskKey, ""},

    {kAccountTypeKey, "local"},  {kLdapDomainKey, ""},
    {kWinDomainKey, ""},         {kMainDomainKey, "localdomain"},
    {kSmtpPortKey, "25"},        {kDomainListKey, ""},
    {kMultiDomainKey, ""},       {kDnsblKey, ""},
    {kGreylistKey, ""},

    {"mcp_rules", "[]\n"},       {kFtsAllowedUserKey, ""},
    {kFtsAllowedGroupKey, ""},   {kFtsForbiddenUserKey, ""},
    {kFtsForbiddenGroupKey, ""},
};

// What this node's store holds goes before the default: the backend may have lost its data.
void Seed(Backend& backend, const std::string& key, const std::string& default_value) {
  StoreFile file(kStoreDir, toLeagalFileName(key));
  if (!file || (!file.Get(key) && file.Put(key, default_value) < 0)) {
    throw std::runtime_error("cannot store " + key);
  }
  backend.Create(key, *file.Get(key), 0);
}

void SeedNewCluster() {
  Backend backend;
  if (backend.Exists(kPeersKey)) return;

  for (const auto& [key, value] : kDefaults) Seed(backend, key, value);
  Json::Value mapping;
  loadMailJsonFromFile(kMappingTable, mapping, kStoreDir);
  for (const std::string& id : mapping.getMemberNames()) Seed(backend, id, "");
  // Last, because it shows that the seeding was finished.
  Seed(backend, kPeersKey, "");
}

}  // namespace

int main() try {
  SeedNewCluster();
  return EXIT_SUCCESS;
} catch (const std::exception& error) {
  std::fprintf(stderr, "tarnwell-seed-store: %s\n", error.what());
  return EXIT_FAILURE;
}
