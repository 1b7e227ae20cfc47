// Internationalised domain names and mail addresses.
//
// The conversions take a domain, an address, or several of them separated by blanks, and convert
// label by label. A local part, and every label that needs no conversion, stays exactly as it is,
// so patterns such as "*.example" and ".example" keep their meaning. `out` may be the text itself,
// and is unchanged on failure.

#pragma once

#include <string>
#include <string_view>

namespace ZARV::ORVEXA_SERVER {

// Each returns 0, or -1 if a label is not valid.
int ConvertToPunycode(const std::string& text, std::string& out);
int ConvertToUTF8(const std::string& text, std::string& out);

// The other spelling of a text: punycode for UTF-8, UTF-8 for punycode. Returns 0, or -1 if it is
// not valid or, like a plain ASCII name, has no other spelling.
int ConvertToPunycodeOrUTF8(const std::string& text, std::string& out);

// Whether every byte of the range can stand in an address without quoting. Bytes above ASCII can.
bool IsValidEaiChar(const char* begin, const char* end);

// Whether `name` can be the local part of an address without quoting; with `allow_utf8` it may
// hold UTF-8 as well as ASCII.
bool IsValidEaiUserName(std::string_view name, bool allow_utf8);

}  // namespace ZARV::ORVEXA_SERVER
