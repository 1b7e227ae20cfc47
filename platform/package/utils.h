// Conversions of texts that the whole package uses.

#pragma once

#include <string>

namespace zarvtarnwell::utils {

// The unsigned decimal number that is all of `text`. Throws std::invalid_argument if the text is
// anything else, or the number does not fit.
unsigned long long ToULL(const std::string& text);

// `text` with its ASCII letters in lower case, whatever the locale.
std::string ToLowerCase(std::string text);

}  // namespace zarvtarnwell::utils
