// Digests of texts.

#pragma once

#include <memory>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace zarvtarnwell {

// SHA-256, as 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::string_view text);

// The same of bytes that come in pieces, so that a large file is never in memory whole.
//
//   Sha256 digest;
//   while (ReadPiece(file, piece)) digest.Update(piece);
//   return digest.Hex() == recorded;
class Sha256 {
 public:
  // Throws std::bad_alloc if no digest can be begun.
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(std::string_view bytes);

  // Of all the bytes so far, as Sha256Hex gives it. Call it once.
  std::string Hex();

 private:
  std::unique_ptr<evp_md_ctx_st, void (*)(evp_md_ctx_st*)> context_;
};

}  // namespace zarvtarnwell
