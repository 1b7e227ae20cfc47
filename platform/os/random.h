// Randomness that is fit for secrets.

#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zarvtarnwell {

inline constexpr std::string_view kAlphanumerics =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// `length` characters drawn evenly from `alphabet` by the kernel's cryptographic generator.
std::string SecureRandomString(size_t length, std::string_view alphabet = kAlphanumerics);

}  // namespace zarvtarnwell
