#include "conf/common.h"

#include <zarvtarnwell/cluster/basic_config.h>
#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/core/privileges.h>
#include <zarvtarnwell/platform/os/cipher.h>
#include <zarvtarnwell/platform/os/exec.h>
#include <zarvtarnwell/platform/package/eai.h>

namespace zarvtarnwell::conf {
namespace {

// The buffer that readers of a stored relay password provide.
constexpr size_t kRelayPasswordSize = 345;

}  // namespace

std::optional<std::string> EncipherRelayPassword(const std::string& plain) {
  std::optional<std::string> stored = WLIBCCryptSzEncrypt(plain, kRelayPasswordSize);
  if (!stored) MAILLOG_ERR("relay password encrypt fail");
  return stored;
}

std::optional<std::string> DecipherRelayPassword(const std::string& stored) {
  std::optional<std::string> plain = WLIBCCryptSzDecrypt(stored, kRelayPasswordSize);
  if (!plain) MAILLOG_ERR("WLIBCCryptSzDecrypt fail");
  return plain;
}

std::string PunycodeOrSame(const std::string& name) {
  std::string punycode;
  return ZARV::ORVEXA_SERVER::ConvertToPunycode(name, punycode) < 0 ? name : punycode;
}

int SaveFields(Config& config) {
  if (config.Save() < 0) {
    MAILLOG_ERR("save config fail");
    return -1;
  }
  return 0;
}

int RunServiceScript(const char* script, const std::string& action) {
  return AsRoot([&] { return WLIBCExec(script, action); });
}

}  // namespace zarvtarnwell::conf
