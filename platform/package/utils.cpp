#include <zarvtarnwell/platform/package/utils.h>

#include <zarvtarnwell/platform/os/text.h>

#include <stdexcept>

namespace zarvtarnwell::utils {

unsigned long long ToULL(const std::string& text) {
  const auto number = ParseNumber<unsigned long long>(text);
  if (!number) throw std::invalid_argument("not an unsigned number: [" + text + "]");
  return *number;
}

std::string ToLowerCase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
  }
  return text;
}

}  // namespace zarvtarnwell::utils
