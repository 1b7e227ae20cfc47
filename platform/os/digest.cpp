/*
 * Computes SHA-256 through OpenSSL; Sha256Hex feeds a whole text to the class that also takes
 * pieces.
 */
#include <zarvtarnwell/platform/os/digest.h>

#include <zarvtarnwell/platform/os/text.h>

#include <openssl/evp.h>

#include <new>

namespace zarvtarnwell {

std::string Sha256Hex(std::string_view text) {
  Sha256 digest;
  digest.Update(text);
  return digest.Hex();
}

Sha256::Sha256() : context_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
  if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) != 1) {
    throw std::bad_alloc();
  }
}

Sha256::~Sha256() = default;

void Sha256::Update(std::string_view bytes) {
  EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size());
}

std::string Sha256::Hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // This finishes the context, so no Update may follow either.
  EVP_DigestFinal_ex(context_.get(), digest, &size);
  std::string hex;
  // Two digits a byte, with leading zeros kept: 10 becomes "0a".
  for (unsigned int i = 0; i < size; ++i) hex += StringPrintf("%02x", digest[i]);
  return hex;
}

}  // namespace zarvtarnwell
