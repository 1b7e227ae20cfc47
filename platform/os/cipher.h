// The cipher for passwords that have to be stored and read back.
//
// It is AES-256-SIV under the key in kCipherKeyFile, written as base64. A stored text that was
// altered, or made under another key, does not decipher. Equal texts encipher alike, so saving an
// unchanged password changes nothing; and the empty text stands for itself, with or without a key.

#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zarvtarnwell {

// 64 random bytes, made at set-up, that only root and the package user can read. Enciphered
// settings reach every node of a cluster, so all nodes need the same file.
inline constexpr char kCipherKeyFile[] = "/var/packages/Orvexa-Server/etc/cipher.key";

}  // namespace zarvtarnwell

// Each gives a text that fits a buffer of `size` bytes together with its terminator. A longer one
// is never cut: the result is nothing, as for any other failure, and errno tells why (EMSGSIZE,
// EBADMSG for a text that is not of this key, or the reason why the key cannot be read).
std::optional<std::string> WLIBCCryptSzEncrypt(std::string_view plain, size_t size);
std::optional<std::string> WLIBCCryptSzDecrypt(std::string_view stored, size_t size);
