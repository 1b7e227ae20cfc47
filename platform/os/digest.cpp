#include <zarvtarnwell/platform/os/digest.h>

#include <zarvtarnwell/platform/os/text.h>

#include <openssl/sha.h>

namespace zarvtarnwell {

std::string Sha256Hex(std::string_view text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  std::string hex;
  for (const unsigned char byte : digest) hex += StringPrintf("%02x", byte);
  return hex;
}

}  // namespace zarvtarnwell
