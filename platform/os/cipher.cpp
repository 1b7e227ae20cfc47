/*
 * Seals texts with AES-256-SIV for storage and opens them again. The stored form is the base64 of
 * a 16-byte tag followed by the enciphered bytes. Each call gets a fresh context from Begin, runs
 * Transform once and passes the finished text through IfItFits; failures travel as an empty
 * optional with the reason in errno.
 */
#include <zarvtarnwell/platform/os/cipher.h>

#include <zarvtarnwell/platform/os/base64.h>
#include <zarvtarnwell/platform/os/file.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cerrno>
#include <memory>

using namespace zarvtarnwell;

namespace {

// SIV takes two AES-256 keys of 32 bytes, one for the tag and one for the encryption.
constexpr size_t kKeySize = 64;
constexpr size_t kTagSize = 16;
// Far above any password, and far below what overflows OpenSSL's int lengths.
constexpr size_t kMaxTextSize = 1 << 20;

using Context = std::unique_ptr<EVP_CIPHER_CTX, void (*)(EVP_CIPHER_CTX*)>;
// The values are those OpenSSL expects for its direction argument.
enum Direction { kDecrypt = 0, kEncrypt = 1 };

unsigned char* Bytes(std::string& text) { return reinterpret_cast<unsigned char*>(text.data()); }
const unsigned char* Bytes(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

std::nullopt_t Fail(int error) {
  errno = error;
  return std::nullopt;
}

// Null, with errno set, on failure. The key is read every time: joining a cluster replaces it.
Context Begin(Direction direction) {
  Context context(nullptr, EVP_CIPHER_CTX_free);
  std::optional<std::string> key = ReadWholeFile(kCipherKeyFile);
  if (!key) return context;

  const std::unique_ptr<EVP_CIPHER, void (*)(EVP_CIPHER*)> cipher(
      EVP_CIPHER_fetch(nullptr, "AES-256-SIV", nullptr), EVP_CIPHER_free);
  context.reset(EVP_CIPHER_CTX_new());
  if (key->size() != kKeySize || !cipher || !context ||
      !EVP_CipherInit_ex2(context.get(), cipher.get(), Bytes(*key), nullptr, direction, nullptr)) {
    context.reset();
    errno = EKEYREJECTED;
  }
  // The context has taken in the key by now, so this copy is wiped, also when the key was
  // rejected.
  OPENSSL_cleanse(key->data(), key->size());
  return context;
}

// SIV takes its input in one piece, and gives as many bytes back.
bool Transform(const Context& context, std::string_view input, unsigned char* output) {
  int size = 0;
  return EVP_CipherUpdate(context.get(), output, &size, Bytes(input), input.size()) &&
         EVP_CipherFinal_ex(context.get(), output + size, &size);
}

std::optional<std::string> IfItFits(std::string text, size_t size) {
  // The terminator needs a byte too: a size of 8 takes at most 7 characters.
  if (text.size() >= size) return Fail(EMSGSIZE);
  return text;
}

}  // namespace

std::optional<std::string> WLIBCCryptSzEncrypt(std::string_view plain, size_t size) {
  if (plain.empty()) return IfItFits("", size);
  // Half, because the stored form is longer: 524,288 bytes and the tag make 699,072 characters,
  // still within what decryption accepts.
  if (plain.size() > kMaxTextSize / 2) return Fail(EMSGSIZE);
  const Context context = Begin(kEncrypt);
  if (!context) return std::nullopt;

  std::string sealed(kTagSize + plain.size(), '\0');
  // The tag can be fetched only once the whole input has gone through.
  if (!Transform(context, plain, Bytes(sealed) + kTagSize) ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_GET_TAG, kTagSize, sealed.data()) <= 0) {
    return Fail(EIO);
  }
  std::string stored;
  WLIBCBase64SzEncodeFull(sealed, stored);
  return IfItFits(std::move(stored), size);
}

std::optional<std::string> WLIBCCryptSzDecrypt(std::string_view stored, size_t size) {
  if (stored.empty()) return IfItFits("", size);
  if (stored.size() > kMaxTextSize) return Fail(EMSGSIZE);
  std::string sealed;
  // The empty text is never sealed, so a genuine one is longer than its tag.
  if (!WLIBCBase64Decode(stored, sealed) || sealed.size() <= kTagSize) return Fail(EBADMSG);
  const Context context = Begin(kDecrypt);
  if (!context) return std::nullopt;

  std::string plain(sealed.size() - kTagSize, '\0');
  // The tag has to be set first, since SIV deciphers with it and then checks the result against
  // it.
  if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_TAG, kTagSize, sealed.data()) <= 0 ||
      !Transform(context, std::string_view(sealed).substr(kTagSize), Bytes(plain))) {
    return Fail(EBADMSG);
  }
  return IfItFits(std::move(plain), size);
}
