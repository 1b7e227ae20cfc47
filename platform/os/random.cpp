#include <zarvtarnwell/platform/os/random.h>

#include <stdlib.h>

namespace zarvtarnwell {

std::string SecureRandomString(size_t length, std::string_view alphabet) {
  std::string text(length, '\0');
  for (char& c : text) c = alphabet[arc4random_uniform(alphabet.size())];
  return text;
}

}  // namespace zarvtarnwell
