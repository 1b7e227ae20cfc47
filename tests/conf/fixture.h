// What the tests of the settings share.

#pragma once

#include <gmock/gmock.h>
#include <zarvtarnwell/cluster/config_store.h>
#include <zarvtarnwell/platform/package/paths.h>
#include <zarvtarnwell/platform/package/store_reader.h>

#include <string>

#include "support/cluster.h"
#include "support/sandbox.h"

inline const std::string kTarget = zarvtarnwell::kTargetDir;

// Writes a key, also an empty one, on this node only. That takes no cluster.
inline void Store(const std::string& key, const std::string& value) {
  ASSERT_GE(
      dumpMailConfToFile(toLeagalFileName(key), key, value, /*remove=*/false, /*useKeyTree=*/true,
                         zarvtarnwell::kStoreDir, /*ttl=*/0, /*sync=*/false, nullptr),
      0);
}

inline std::string Stored(const std::string& key) {
  std::string value = "(missing)";
  mailConfGet(key, value);
  return value;
}

// The least that the SMTP settings need in order to load. A cluster has them from the start.
inline void StoreEmptySmtpLists() {
  for (const char* key : {"canonical_domain", "virtual_multiple_domain", "postscreen_dnsbl_server",
                          "greylist_rule_list"}) {
    Store(key, "");
  }
}
