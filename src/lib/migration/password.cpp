#include <zarvtarnwell/migration/password.h>

#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/platform/os/cipher.h>
#include <zarvtarnwell/platform/os/random.h>
#include <zarvtarnwell/platform/os/serial_number.h>
#include <zarvtarnwell/platform/package/owner.h>
#include <zarvtarnwell/platform/package/paths.h>

#include <unistd.h>

#include <cstring>

#include "migration/common.h"

using namespace zarvtarnwell;

namespace {

constexpr size_t kRandomDigits = 10;
// Callers keep a stored password, and what it deciphers to, in buffers of this size.
constexpr size_t kBufferSize = 1024;

std::optional<std::string> Encrypt(const std::string& plain, size_t size) {
  std::string joined;
  if (WLIBGetSerialNumber(joined) < 0) return std::nullopt;
  joined += SecureRandomString(kRandomDigits, "0123456789") + plain;
  if (joined.size() >= kBufferSize) return std::nullopt;
  return WLIBCCryptSzEncrypt(joined, size);
}

char* CopyOut(const std::optional<std::string>& text, char* out, size_t size) {
  if (!text || text->size() >= size) return nullptr;
  return static_cast<char*>(memcpy(out, text->c_str(), text->size() + 1));
}

}  // namespace

namespace ZARV::ORVEXA_SERVER {

std::optional<std::string> EncryptPassword(const std::string& plain) {
  return Encrypt(plain, kBufferSize);
}

std::optional<std::string> DecryptPassword(const std::string& stored) {
  uid_t uid;
  gid_t gid;
  if (mailUGidGet(kPackageUser, uid, gid) < 0) return std::nullopt;
  if (geteuid() != uid) {
    MAILLOG_ERR("You must call this function with identity \"%s\"", kPackageUser);
    return std::nullopt;
  }
  std::string serial;
  if (WLIBGetSerialNumber(serial) < 0) return std::nullopt;
  const size_t prefix = serial.size() + kRandomDigits;
  const std::optional<std::string> joined = WLIBCCryptSzDecrypt(stored, kBufferSize);
  if (!joined || joined->size() < prefix) return std::nullopt;
  return joined->substr(prefix);
}

}  // namespace ZARV::ORVEXA_SERVER

char* migrationEncrypt(const char* plain, char* out, int size) {
  if (!plain || !out || size <= 0) return nullptr;
  return CopyOut(Encrypt(plain, size), out, size);
}

char* migrationDecrypt(const char* stored, char* out, int size) {
  if (!stored || !out || size <= 0) return nullptr;
  return CopyOut(ZARV::ORVEXA_SERVER::DecryptPassword(stored), out, size);
}
