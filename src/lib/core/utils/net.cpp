/*
 * Converts mail addresses between text and their two parts, and brings IP patterns into CIDR form.
 * convertToCIDR splits the pattern, has PrefixLength turn either kind of mask into a number and
 * clears the host bits. IsWholeMask is a separate test of the mask's text, for callers that want
 * no trailing characters after the number.
 */
#include <zarvtarnwell/core/utils/net.h>

#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/core/utils/text.h>

#include <arpa/inet.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

// The prefix length that a dotted mask or a number stands for; below 1 if it stands for none.
int PrefixLength(const std::string& mask) {
  if (mask.find('.') == std::string::npos) {
    // strtol stops at the first character that is no digit: "24x" gives 24, "abc" gives 0. The
    // clamp keeps a huge number from wrapping in the cast to int.
    return static_cast<int>(std::clamp<long>(strtol(mask.c_str(), nullptr, 10), 0, INT_MAX));
  }
  in_addr dotted;
  if (inet_pton(AF_INET, mask.c_str(), &dotted) != 1) return 0;
  const uint32_t bits = ntohl(dotted.s_addr);
  return std::countl_one(bits) == std::popcount(bits) ? std::popcount(bits) : 0;
}

}  // namespace

Address ConvertStringToAddress(const std::string& text) {
  // The last "@" divides, so "a@b@c" becomes "a@b" and "c". Text without one is all domain.
  const size_t at = text.rfind('@');
  if (at == std::string::npos) return {"", text};
  return {text.substr(0, at), text.substr(at + 1)};
}

std::string ConvertAddressToString(const Address& address) {
  return address.local_part.empty() ? address.domain : address.local_part + "@" + address.domain;
}

int convertToCIDR(const std::string& pattern, std::string& out) {
  std::vector<std::string> pieces;
  if (!stringSplit(pieces, pattern, "/", /*trim=*/false, /*compress=*/false)) {
    MAILLOG_ERR("Failed to split pattern");
    return -1;
  }
  // The C library would stop at a zero byte and leave the rest unchecked.
  if (pieces.size() > 2 || pattern.find('\0') != std::string::npos) {
    MAILLOG_ERR("Invalid pattern: '%s'", pattern.c_str());
    return -1;
  }
  pieces.resize(2);
  const std::string& ip = pieces[0];
  const std::string& mask = pieces[1];

  const int family = ip.find(':') != std::string::npos ? AF_INET6 : AF_INET;
  const int width = family == AF_INET6 ? 128 : 32;
  unsigned char bytes[sizeof(in6_addr)];
  if (inet_pton(family, ip.c_str(), bytes) != 1) {
    MAILLOG_ERR("Invalid ip for pattern: '%s'", ip.c_str());
    return -1;
  }
  if (mask.empty()) {
    out = ip;
    return 0;
  }

  const int prefix = PrefixLength(mask);
  if (prefix < 1) {
    MAILLOG_ERR("Invalid mask: '%s'", mask.c_str());
    MAILLOG_ERR("Failed to get cidr prefix for '%s'", mask.c_str());
    return -1;
  }
  if (prefix > width) {
    MAILLOG_ERR("CIDR prefix is too large: %d", prefix);
    return -1;
  }
  // Clears the bits after the prefix, the highest of each byte first. With a prefix of 20 it
  // starts at byte 2 with 0x08, and 31 there becomes 16.
  for (int bit = prefix; bit < width; ++bit) bytes[bit / 8] &= ~(0x80 >> bit % 8);

  char network[INET6_ADDRSTRLEN];
  if (!inet_ntop(family, bytes, network, sizeof network)) {
    MAILLOG_ERR("Failed to convert IP: '%s'", ip.c_str());
    return -1;
  }
  out = network + ("/" + std::to_string(prefix));
  return 0;
}

bool IsWholeMask(const std::string& pattern) {
  const size_t slash = pattern.find('/');
  if (slash == std::string::npos) return true;
  const std::string_view mask = std::string_view(pattern).substr(slash + 1);
  // The dotted form is read whole, or not at all.
  if (mask.find('.') != std::string_view::npos) return true;
  return std::ranges::all_of(mask, [](char c) { return c >= '0' && c <= '9'; });
}
