// Byte counts for people.

#pragma once

#include <zarvtarnwell/platform/os/text.h>

#include <string>
#include <string_view>

namespace zarvtarnwell::utils {

// `value` in the largest of the units B, K, M and G (powers of 1,024) that it reaches, rounded to
// `digits` decimals as printf does: "1.50K".
template <class Number>
std::string ReadableByte(Number value, int digits) {
  std::string_view units = "BKMG";
  auto scaled = static_cast<double>(value);
  for (; scaled >= 1024 && units.size() > 1; units.remove_prefix(1)) scaled /= 1024;
  return StringPrintf("%.*f%c", digits, scaled, units.front());
}

}  // namespace zarvtarnwell::utils
