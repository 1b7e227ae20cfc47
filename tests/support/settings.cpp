#include "support/settings.h"

#include <zarvtarnwell/cluster/config_store.h>
#include <zarvtarnwell/platform/package/account_type.h>
#include <zarvtarnwell/platform/package/paths.h>

#include <stdexcept>

namespace sandbox {

void StoreSetting(const std::string& key, const std::string& value) {
  // Unlike mailConfSet, this also writes a missing key whose value is to be empty.
  if (dumpMailConfToFile(toLeagalFileName(key), key, value, /*remove=*/false, /*useKeyTree=*/true,
                         zarvtarnwell::kStoreDir, /*ttl=*/0, /*sync=*/false, nullptr) < 0) {
    throw std::runtime_error("cannot store " + key);
  }
}

void ServeAccounts(const std::string& type, const std::string& domain) {
  using namespace zarvtarnwell;
  for (const char* list : {"canonical_domain", "virtual_multiple_domain", "postscreen_dnsbl_server",
                           "greylist_rule_list"}) {
    StoreSetting(list, "");
  }
  StoreSetting(kAccountTypeKey, type);
  if (!domain.empty()) StoreSetting(type == "win" ? kWinDomainKey : kLdapDomainKey, domain);
}

}  // namespace sandbox
