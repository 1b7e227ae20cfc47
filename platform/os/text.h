// Texts and lists of texts.

#pragma once

#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarvtarnwell {

// printf into a text of whatever length it takes.
std::string StringPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// `text` without the white space at its ends.
std::string_view TrimSpace(std::string_view text);

// Whether `text` holds an ASCII control character: a line break, a tab, a zero byte, ...
bool HasControlCharacter(std::string_view text);

// The form in which a directory compares two names (LDAP's string preparation): case-folded, in
// compatibility composition (NFKC). "Émile", "ÉMILE" and "émile" with its accent as a character of
// its own all give one form. A text that is not UTF-8 gives itself.
std::string DirectoryFold(std::string_view text);

// The decimal number that is all of `text`; nothing if it is empty, holds anything else (a blank, a
// plus, a minus for an unsigned type) or does not fit.
template <class Integer>
std::optional<Integer> ParseNumber(std::string_view text) {
  Integer value{};
  const char* const end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

}  // namespace zarvtarnwell

// The platform's list of texts.
using WLIBSZLIST = std::vector<std::string>;

// Removes the white space at both ends of `text`, in place. Returns the new length; -1 for null.
int WLIBCStrTrimSpace(char* text);

// Appends the pieces of `text` between any of the `delimiters`, empty ones included. Returns how
// many.
int WLIBCStrTok(std::string_view text, std::string_view delimiters, WLIBSZLIST& list);

// Sets `upper` to the upper-case form of a UTF-8 text. Returns 0, or -1 if it is not UTF-8.
int WLIBCUnicodeUTF8StrUpper(std::string_view text, std::string& upper);
// Sets `folded` to the case-folded form of a UTF-8 text, the form in which two texts that differ in
// case alone are the same ("STRASSE", "Straße" and "strasse" all give "strasse"). Returns 0, or -1
// if it is not UTF-8.
int WLIBCUnicodeUTF8StrFold(std::string_view text, std::string& folded);

// Whether a line of an INI file is a section header, "[name]"; whether it is the one of `section`.
bool WLIBCIFileIsSection(std::string_view line);
bool WLIBCIFileMatchSection(std::string_view line, std::string_view section);
