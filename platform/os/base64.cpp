#include <zarvtarnwell/platform/os/base64.h>

#include <array>
#include <cstdint>

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The six bits of each character; -1 for one that is not in the alphabet.
constexpr auto kValues = [] {
  std::array<int8_t, 256> values;
  values.fill(-1);
  for (size_t i = 0; i < kAlphabet.size(); ++i) values[kAlphabet[i]] = i;
  return values;
}();

}  // namespace

void WLIBCBase64SzEncodeFull(std::string_view bytes, std::string& text) {
  const size_t start = text.size();
  text.resize(start + (bytes.size() + 2) / 3 * 4, '=');
  char* out = text.data() + start;
  uint32_t bits = 0;
  int count = 0;
  for (const unsigned char byte : bytes) {
    bits = bits << 8 | byte;
    for (count += 8; count >= 6; count -= 6) *out++ = kAlphabet[bits >> (count - 6) & 63];
  }
  if (count > 0) *out = kAlphabet[bits << (6 - count) & 63];
}

bool WLIBCBase64Decode(std::string_view text, std::string& bytes) {
  if (text.size() % 4 != 0) return false;
  for (int padding = 0; padding < 2 && text.ends_with('='); ++padding) text.remove_suffix(1);

  std::string decoded(text.size() * 3 / 4, '\0');
  char* out = decoded.data();
  uint32_t bits = 0;
  int count = 0;
  for (const unsigned char character : text) {
    const int value = kValues[character];
    if (value < 0) return false;
    bits = bits << 6 | value;
    count += 6;
    if (count >= 8) *out++ = static_cast<char>(bits >> (count -= 8));
  }
  bytes = std::move(decoded);
  return true;
}
