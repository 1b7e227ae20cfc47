/*
 * Makes RSA key pairs as PEM files and reads public keys back, using OpenSSL. The private key
 * comes first: GenerateRSAPublicKey derives the public one from its file. Both are encoded in
 * memory before they go to their path. ReadRSAPublicKey and GetRSAPublicKeyBits share
 * ReadPublicKey, and Owned frees the OpenSSL objects on every early return.
 */
#include <zarvtarnwell/core/utils/rsa.h>

#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/platform/os/file_replacer.h>
#include <zarvtarnwell/platform/package/paths.h>

#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cerrno>
#include <cstring>
#include <memory>

using namespace zarvtarnwell;

namespace {

// Used for the public key file as well as the private one.
constexpr mode_t kKeyFileMode = 0600;

// One deleter for all the types: the overload is picked by the pointer that unique_ptr holds.
struct Free {
  void operator()(BIGNUM* number) const { BN_free(number); }
  void operator()(BIO* bio) const { BIO_free(bio); }
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
  void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};

template <class T>
using Owned = std::unique_ptr<T, Free>;

// The view points into the BIO's own buffer, so it is good only while the BIO lives and is not
// written to.
std::string_view Content(const Owned<BIO>& memory) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(memory.get(), &data);
  return {data, static_cast<size_t>(size)};
}

// Gives an empty pointer if any step fails.
Owned<EVP_PKEY> Generate(unsigned int bits, BIGNUM* exponent) {
  const Owned<EVP_PKEY_CTX> context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* key = nullptr;
  // The limit is checked before the cast to int below, so the size cannot turn negative. These
  // calls report failure as 0 or less, hence the comparisons instead of a plain test.
  if (context && bits <= OPENSSL_RSA_MAX_MODULUS_BITS && EVP_PKEY_keygen_init(context.get()) > 0 &&
      EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), static_cast<int>(bits)) > 0 &&
      EVP_PKEY_CTX_set1_rsa_keygen_pubexp(context.get(), exponent) > 0) {
    EVP_PKEY_generate(context.get(), &key);
  }
  return Owned<EVP_PKEY>(key);
}

// Reads an RSA key with one of the PEM_read_bio functions.
Owned<EVP_PKEY> ReadKey(const Owned<BIO>& file, decltype(PEM_read_bio_PUBKEY)* read) {
  // Without a callback, OpenSSL would ask on the terminal for the pass phrase of an encrypted key.
  const auto no_pass_phrase = [](char*, int, int, void*) { return -1; };
  Owned<EVP_PKEY> key(read(file.get(), nullptr, no_pass_phrase, nullptr));
  // The PEM functions also accept other algorithms, such as elliptic curve keys, which are turned
  // away here.
  return key && EVP_PKEY_is_a(key.get(), "RSA") ? std::move(key) : nullptr;
}

Owned<EVP_PKEY> ReadPublicKey(const char* path) {
  const Owned<BIO> file(path ? BIO_new_file(path, "rb") : nullptr);
  if (!file) return nullptr;
  Owned<EVP_PKEY> key = ReadKey(file, PEM_read_bio_PUBKEY);
  if (!key) MAILLOG_ERR("Failed to read %s error %s", path, strerror(errno));
  return key;
}

}  // namespace

int GenerateRSAPrivateKey(const char* path, unsigned int bits) {
  if (!path || bits == 0) return -1;
  const Owned<BIGNUM> exponent(BN_new());
  if (!exponent || !BN_set_word(exponent.get(), RSA_F4)) {
    MAILLOG_ERR("initialize public exponent fail");
    return -1;
  }
  // The key is generated before the file is touched, so a refused size leaves the path as it was.
  const Owned<EVP_PKEY> key = Generate(bits, exponent.get());
  if (!key) {
    MAILLOG_ERR("generate %d bit rsa key fail, %s", static_cast<int>(bits), strerror(errno));
    return -1;
  }

  // Holds the private key's text in OpenSSL's secure heap, if the process has set one up.
  const Owned<BIO> pem(BIO_new(BIO_s_secmem()));
  FileReplacer file(path, kKeyFileMode, kPackageUser);
  if (!pem || !file.ok()) {
    MAILLOG_ERR("new bio fail, %s", strerror(errno));
    return -1;
  }
  // No cipher is given, so the PEM is unencrypted; ReadKey, which offers no pass phrase, depends
  // on that. Commit comes last and is reached only after a complete write.
  if (!PEM_write_bio_PrivateKey_traditional(pem.get(), key.get(), nullptr, nullptr, 0, nullptr,
                                            nullptr) ||
      !file.Write(Content(pem)) || !file.Commit()) {
    MAILLOG_ERR("write private key fail, %s", strerror(errno));
    return -1;
  }
  return 0;
}

int GenerateRSAPublicKey(const char* private_path, const char* public_path) {
  if (!private_path || !public_path) return -1;
  const Owned<BIO> file(BIO_new_file(private_path, "rb"));
  const Owned<EVP_PKEY> key = file ? ReadKey(file, PEM_read_bio_PrivateKey) : nullptr;
  const Owned<BIO> pem(BIO_new(BIO_s_mem()));
  // Writes the public half only, although the key read holds both.
  if (!key || !pem || !PEM_write_bio_PUBKEY(pem.get(), key.get())) return -1;
  return ReplaceFile(public_path, Content(pem), kKeyFileMode, kPackageUser) ? 0 : -1;
}

// Returns the parsed key encoded anew, not the file's bytes, so text around the PEM block is
// dropped. On failure the output is unchanged.
int ReadRSAPublicKey(const char* path, std::string& pem) {
  const Owned<EVP_PKEY> key = ReadPublicKey(path);
  if (!key) return -1;
  const Owned<BIO> memory(BIO_new(BIO_s_mem()));
  if (!memory) {
    MAILLOG_ERR("Failed to new bio error %s", strerror(errno));
    return -1;
  }
  if (!PEM_write_bio_PUBKEY(memory.get(), key.get())) {
    MAILLOG_ERR("Failed to write bio error %s", strerror(errno));
    return -1;
  }
  pem = Content(memory);
  return 0;
}

int GetRSAPublicKeyBits(const char* path, int& bits) {
  const Owned<EVP_PKEY> key = ReadPublicKey(path);
  if (!key) return -1;
  // The size is that of the modulus in whole bytes, rounded up: 256 bytes give 2048 bits.
  bits = EVP_PKEY_get_size(key.get()) * 8;
  return 0;
}
