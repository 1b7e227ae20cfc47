// Mail addresses and networks.

#pragma once

#include <string>

struct Address {
  std::string local_part;
  std::string domain;
};

// Splits at the last "@". A text without one is all domain.
Address ConvertStringToAddress(const std::string& text);

// "local_part@domain", or the domain alone if the local part is empty.
std::string ConvertAddressToString(const Address& address);

// Turns an IPv4 or IPv6 address with a prefix length or a dotted mask into "network/prefix":
// "10.1.2.3/255.255.0.0" gives "10.1.0.0/16". An address without a mask is passed on as it is.
// Returns 0, or -1 with a log line and `out` unchanged. A prefix of 0 is refused.
int convertToCIDR(const std::string& pattern, std::string& out);

// Whether the mask of a pattern for convertToCIDR, if there is one, is all the text after its "/":
// decimal digits alone, or a dotted mask. convertToCIDR reads a prefix length up to its first
// non-digit, so that "1.2.3.4/2 4" gives 0.0.0.0/2; where a network is trusted, that is refused.
bool IsWholeMask(const std::string& pattern);
