/*
 * Turns bytes into padded base64 and back through a small bit buffer: input is shifted in from
 * below, and groups of six or eight bits are taken out once enough have come. The decoder and the
 * validity check share kValues and WithoutPadding.
 */
#include <zarvtarnwell/platform/os/base64.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace {

constexpr std::string_view kAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The six bits of each character; -1 for one that is not in the alphabet.
constexpr auto kValues = [] {
  // With 256 entries any byte is a valid index, as long as it is unsigned.
  std::array<int8_t, 256> values;
  values.fill(-1);
  for (size_t i = 0; i < kAlphabet.size(); ++i) values[kAlphabet[i]] = i;
  return values;
}();

std::string_view WithoutPadding(std::string_view text) {
  for (int padding = 0; padding < 2 && text.ends_with('='); ++padding) text.remove_suffix(1);
  return text;
}

}  // namespace

void WLIBCBase64SzEncodeFull(std::string_view bytes, std::string& text) {
  const size_t start = text.size();
  // Filling with "=" puts the padding in place beforehand; the digits overwrite the rest.
  text.resize(start + (bytes.size() + 2) / 3 * 4, '=');
  char* out = text.data() + start;
  uint32_t bits = 0;
  int count = 0;
  for (const unsigned char byte : bytes) {
    bits = bits << 8 | byte;
    for (count += 8; count >= 6; count -= 6) *out++ = kAlphabet[bits >> (count - 6) & 63];
  }
  // The byte "M" (01001101) gives "T" and leaves the bits 01; shifted to 010000 they give "Q", so
  // the text is "TQ==".
  if (count > 0) *out = kAlphabet[bits << (6 - count) & 63];
}

bool WLIBCBase64IsValid(std::string_view text) {
  const auto is_digit = [](unsigned char character) { return kValues[character] >= 0; };
  return text.size() % 4 == 0 && std::ranges::all_of(WithoutPadding(text), is_digit);
}

bool WLIBCBase64Decode(std::string_view text, std::string& bytes) {
  if (text.size() % 4 != 0) return false;
  text = WithoutPadding(text);
  std::string decoded(text.size() * 3 / 4, '\0');
  char* out = decoded.data();
  uint32_t bits = 0;
  int count = 0;
  for (const unsigned char character : text) {
    const int value = kValues[character];
    if (value < 0) return false;
    bits = bits << 6 | value;
    count += 6;
    // For "TQ" the count is 12: the shift by 4 drops the filler bits.
    if (count >= 8) *out++ = static_cast<char>(bits >> (count -= 8));
  }
  bytes = std::move(decoded);
  return true;
}
