/*
 * Converts domain names between UTF-8 and punycode with libidn2, and checks the characters of mail
 * addresses. Both conversions run through one loop that splits the text into words and labels and
 * takes the converter of a single label as a parameter. The result is built apart from the input
 * and moved out at the end, which is why input and output may be the same string.
 */
#include <zarvtarnwell/platform/package/eai.h>

#include <zarvtarnwell/platform/os/text.h>

#include <idn2.h>
#include <strings.h>
#include <unistr.h>

#include <algorithm>
#include <memory>

namespace ZARV::ORVEXA_SERVER {
namespace {

bool IsAscii(std::string_view text) {
  return std::ranges::all_of(text, [](unsigned char c) { return c < 0x80; });
}

// RFC 5322 atext, as RFC 6532 extends it, or a dot.
bool IsLocalPartByte(unsigned char c) {
  constexpr std::string_view kSpecials = "()<>[]:;@\\,\"";
  return c > ' ' && c != 0x7f && kSpecials.find(c) == std::string_view::npos;
}

// Replaces `label` by what one of libidn2's conversions makes of it.
bool Convert(int (*conversion)(const char*, char**, int), int flags, std::string& label) {
  char* converted = nullptr;
  if (zarvtarnwell::HasControlCharacter(label)) return false;
  // libidn2 allocates the converted text, so it is copied into the label and then released by the
  // owner below.
  if (conversion(label.c_str(), &converted, flags) != IDN2_OK) return false;
  const std::unique_ptr<char, void (*)(void*)> owner(converted, idn2_free);
  label = converted;
  return true;
}

bool LabelToPunycode(std::string& label) {
  // ASCII labels bypass libidn2, which is what lets "*" through.
  return IsAscii(label) || Convert(idn2_to_ascii_8z, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL, label);
}

bool LabelToUTF8(std::string& label) {
  // The prefix is matched in either case, so "XN--" is decoded too.
  return strncasecmp(label.c_str(), "xn--", 4) != 0 || Convert(idn2_to_unicode_8z8z, 0, label);
}

int ConvertLabels(const std::string& text, bool (*convert)(std::string&), std::string& out) {
  WLIBSZLIST words;
  WLIBCStrTok(text, " ", words);
  std::string result;
  for (const std::string& word : words) {
    // Without an "@", rfind gives npos, and adding 1 wraps it to 0: the whole word is then the
    // domain.
    const size_t domain = word.rfind('@') + 1;
    result += word.substr(0, domain);
    WLIBSZLIST labels;
    WLIBCStrTok(word.substr(domain), ".", labels);
    for (std::string& label : labels) {
      if (!convert(label)) return -1;
      result += label + '.';
    }
    // The dot after the last label becomes the blank between words; the final blank goes after the
    // loop.
    result.back() = ' ';
  }
  result.pop_back();
  out = std::move(result);
  return 0;
}

}  // namespace

int ConvertToPunycode(const std::string& text, std::string& out) {
  return ConvertLabels(text, LabelToPunycode, out);
}

int ConvertToUTF8(const std::string& text, std::string& out) {
  return ConvertLabels(text, LabelToUTF8, out);
}

int ConvertToPunycodeOrUTF8(const std::string& text, std::string& out) {
  std::string other;
  if (ConvertToPunycode(text, other) < 0) return -1;
  // Unchanged punycode means that the domain labels were all ASCII, so only then is the way back
  // tried.
  if (other == text && (ConvertToUTF8(text, other) < 0 || other == text)) return -1;
  out = std::move(other);
  return 0;
}

bool IsValidEaiChar(const char* begin, const char* end) {
  return std::all_of(begin, end, [](char c) { return c == '@' || IsLocalPartByte(c); });
}

bool IsValidEaiUserName(std::string_view name, bool allow_utf8) {
  if (name.empty() || name.starts_with('.') || name.ends_with('.') ||
      name.find("..") != std::string_view::npos || !std::ranges::all_of(name, IsLocalPartByte)) {
    return false;
  }
  if (!allow_utf8) return IsAscii(name);
  // u8_check returns null for well-formed UTF-8, else the place of the first bad unit.
  return !u8_check(reinterpret_cast<const uint8_t*>(name.data()), name.size());
}

}  // namespace ZARV::ORVEXA_SERVER
