#include <zarvtarnwell/platform/os/text.h>

#include <unicase.h>
#include <uninorm.h>
#include <unistr.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace zarvtarnwell {

std::string StringPrintf(const char* format, ...) {
  char* formatted = nullptr;
  va_list arguments;
  va_start(arguments, format);
  const int length = vasprintf(&formatted, format, arguments);
  va_end(arguments);
  if (length < 0) throw std::bad_alloc();
  const std::unique_ptr<char, void (*)(void*)> owner(formatted, free);
  return std::string(formatted, length);
}

std::string_view TrimSpace(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  text.remove_prefix(std::min(text.find_first_not_of(kSpace), text.size()));
  return text.substr(0, text.find_last_not_of(kSpace) + 1);
}

bool HasControlCharacter(std::string_view text) {
  return std::ranges::any_of(text, [](unsigned char c) { return c < 0x20 || c == 0x7f; });
}

}  // namespace zarvtarnwell

using zarvtarnwell::TrimSpace;

int WLIBCStrTrimSpace(char* text) {
  if (!text) return -1;
  const std::string_view trimmed = TrimSpace(text);
  memmove(text, trimmed.data(), trimmed.size());
  text[trimmed.size()] = '\0';
  return static_cast<int>(trimmed.size());
}

int WLIBCStrTok(std::string_view text, std::string_view delimiters, WLIBSZLIST& list) {
  for (int count = 1;; ++count) {
    const size_t end = text.find_first_of(delimiters);
    list.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) return count;
    text.remove_prefix(end + 1);
  }
}

namespace {

// The body of the case mappings of libunistring, which share one signature.
using CaseMapping = uint8_t* (*)(const uint8_t*, size_t, const char*, uninorm_t, uint8_t*, size_t*);

int MapCase(CaseMapping mapping, std::string_view text, std::string& mapped,
            uninorm_t normalization = nullptr) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  if (u8_check(bytes, text.size())) return -1;
  size_t length = 0;
  const std::unique_ptr<uint8_t, void (*)(void*)> result(
      mapping(bytes, text.size(), nullptr, normalization, nullptr, &length), free);
  if (!result) return -1;
  mapped.assign(reinterpret_cast<const char*>(result.get()), length);
  return 0;
}

}  // namespace

int WLIBCUnicodeUTF8StrUpper(std::string_view text, std::string& upper) {
  return MapCase(u8_toupper, text, upper);
}

int WLIBCUnicodeUTF8StrFold(std::string_view text, std::string& folded) {
  return MapCase(u8_casefold, text, folded);
}

std::string zarvtarnwell::DirectoryFold(std::string_view text) {
  std::string folded;
  // No directory holds a name that is not UTF-8: such a name can only match itself.
  return MapCase(u8_casefold, text, folded, UNINORM_NFKC) == 0 ? folded : std::string(text);
}

bool WLIBCIFileIsSection(std::string_view line) {
  line = TrimSpace(line);
  return line.starts_with('[') && line.ends_with(']');
}

bool WLIBCIFileMatchSection(std::string_view line, std::string_view section) {
  line = TrimSpace(line);
  return WLIBCIFileIsSection(line) && TrimSpace(line.substr(1, line.size() - 2)) == section;
}
