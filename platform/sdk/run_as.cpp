/*
 * Runs a callback under root's or the package user's effective ids, both through one helper that
 * holds a scoped guard around the call.
 */
#include <zarvtarnwell/platform/sdk/run_as.h>

#include <zarvtarnwell/core/exception.h>
#include <zarvtarnwell/core/privileges.h>
#include <zarvtarnwell/platform/package/owner.h>
#include <zarvtarnwell/platform/package/paths.h>

namespace zarvtarnwell::zarvsdk {
namespace {

void RunAs(uid_t uid, gid_t gid, const std::string& description,
           const std::function<void()>& body) {
  // Must stay a named local: it has to outlive body(), even when that throws.
  const RunAsGuard guard(uid, gid);
  if (!guard.entered()) throw LOG_EXCEPTION(kRunAs, description);
  body();
}

}  // namespace

void RunAsRoot(const std::string& description, const std::function<void()>& body) {
  RunAs(0, 0, description, body);
}

void RunAsOrvexaServer(const std::string& description, const std::function<void()>& body) {
  uid_t uid;
  gid_t gid;
  // Looked up before any switch, so a failure here leaves the ids untouched.
  if (mailUGidGet(kPackageUser, uid, gid) < 0) throw LOG_EXCEPTION(kPackageUser, description);
  RunAs(uid, gid, description, body);
}

}  // namespace zarvtarnwell::zarvsdk
