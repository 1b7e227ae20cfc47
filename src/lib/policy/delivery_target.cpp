#include "policy/delivery_target.h"

#include <zarvtarnwell/platform/os/text.h>

#include <string.h>

#include <string>

namespace zarvtarnwell {
namespace {

// Outside quotes, each of these ends an address or makes it part of something else.
constexpr std::string_view kSeparators = " ,;:<>()[]\"";

bool IsSpaceOrControl(char c) { return c == ' ' || HasControlCharacter({&c, 1}); }

}  // namespace

bool IsCommandFileOrInclude(std::string_view text) {
  std::string unquoted;
  bool at_start = true;  // of what may become an address
  for (const char c : text) {
    if (c == '\\') continue;
    if (at_start && (c == '|' || c == '/' || c == '~')) return true;
    // "host!name" is rewritten to "name@host".
    at_start = IsSpaceOrControl(c) || c == '!' || kSeparators.find(c) != std::string_view::npos;
    if (c != '"' && !IsSpaceOrControl(c)) unquoted += c;
  }
  return strcasestr(unquoted.c_str(), ":include:") != nullptr;
}

bool IsSingleAddress(std::string_view text) {
  constexpr size_t kNone = std::string_view::npos;
  if (text.empty() || HasControlCharacter(text) || text.find('\\') != kNone ||
      IsCommandFileOrInclude(text)) {
    return false;
  }
  // Separators lose their meaning in a quoted local part and in an address literal.
  if (text.starts_with('"')) {
    const size_t end = text.find('"', 1);
    if (end == kNone || !text.substr(end).starts_with("\"@")) return false;
    text.remove_prefix(end + 1);
  }
  if (const size_t literal = text.find("@["); literal != kNone) {
    if (text.find_first_of("[]", literal + 2) != text.size() - 1 || !text.ends_with(']')) {
      return false;
    }
    text = text.substr(0, literal);
  }
  return text.find_first_of(kSeparators) == kNone;
}

}  // namespace zarvtarnwell
