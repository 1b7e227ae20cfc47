#include <zarvtarnwell/account/control/no_owner_maildir.h>

#include <zarvtarnwell/core/exception.h>
#include <zarvtarnwell/core/privileges.h>
#include <zarvtarnwell/platform/os/key_value_file.h>
#include <zarvtarnwell/platform/package/utils.h>
#include <zarvtarnwell/platform/sdk/run_as.h>

#include "core/path_walker.h"

namespace zarvtarnwell::account {
namespace {

constexpr char kCacheFile[] = "/cached_info";
constexpr char kSeparator[] = ": ";
constexpr char kUsageKey[] = "usage";
constexpr char kNameKey[] = "name";

}  // namespace

NoOwnerMaildir::NoOwnerMaildir(const std::string& path)
    : BaseMaildir(path), cache_path(path + kCacheFile) {
  ReadCache();
}

void NoOwnerMaildir::ReadCache() {
  // A maildir is closed to the package user. A caller that cannot be root reads what it may.
  const RunAsGuard root(0, 0);
  std::map<std::string, std::string> cache;
  if (WLIBCFileGetKeyValues(cache_path, kSeparator, cache) < 0) {
    throw LOG_EXCEPTION(kOpenFile, cache_path);
  }
  if (cache.empty()) return;

  name_known = cache.contains(kNameKey);
  name = cache[kNameKey];
  if (cache.contains(kUsageKey)) {
    usage = utils::ToULL(cache[kUsageKey]);
    usage_known = true;
  }
}

void NoOwnerMaildir::RefreshCache() {
  const std::string bytes = std::to_string(Usage());
  zarvsdk::RunAsRoot("cache maildir usage", [&] {
    // Whoever has the gone owner's uid now may have planted names on the way.
    const std::optional<Place> place = Locate(cache_path, LastLink::kKeep);
    if (!place || WLIBCFileSetKeyValue(place->PathThrough(), kUsageKey, bytes, kSeparator) < 0) {
      throw LOG_EXCEPTION(kFileSetKeyValue, "set key value fail: " + cache_path);
    }
  });
}

}  // namespace zarvtarnwell::account
