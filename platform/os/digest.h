// Digests of texts.

#pragma once

#include <string>
#include <string_view>

namespace zarvtarnwell {

// SHA-256, as 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::string_view text);

}  // namespace zarvtarnwell
