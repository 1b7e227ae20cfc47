/*
 * Composes an account's mail directory from the root, the account domain and the uid, stopping at
 * the first part that fails.
 */
#include <zarvtarnwell/platform/package/maildir.h>

#include <zarvtarnwell/platform/os/file.h>
#include <zarvtarnwell/platform/os/text.h>
#include <zarvtarnwell/platform/package/account_type.h>
#include <zarvtarnwell/platform/package/paths.h>

using namespace zarvtarnwell;

int mailDirRootPathGet(std::string& root) {
  if (!WLIBCFileCheckDir(kMailRoot)) return -1;
  root = kMailRoot;
  return 0;
}

int mailDirDomainPathGet(const std::string& root, std::string& domain_path) {
  std::string domain;
  if (smtpAccountDomainGet(domain) < 0) return -1;
  domain_path = root + "/" + domain;
  return 0;
}

std::string uidGetPath(const std::string& domain_path, uid_t uid) {
  constexpr uid_t kFirstOfFourDigits = 1000;
  if (uid < kFirstOfFourDigits) return "";
  // Padding keeps the middle directory four digits wide: uid 20042 leaves 42 and gives
  // "/0042/20042".
  return domain_path + StringPrintf("/%04u/%u", uid % 10000, uid);
}

std::string mailDirGet(uid_t uid) {
  std::string root;
  std::string domain_path;
  // The account settings are read only once the root is known to exist.
  if (mailDirRootPathGet(root) != 0 || mailDirDomainPathGet(root, domain_path) != 0) return "";
  return uidGetPath(domain_path, uid);
}
