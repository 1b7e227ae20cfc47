/*
 * Splits, trims, replaces, checks and generates strings. The two splitters differ: StringSplit
 * takes its delimiter as one string and drops empty pieces, while stringSplit takes a set of
 * characters and keeps empty ones. isContainID builds on the latter, HtmlStrEscape on StrReplace,
 * and ParseReadLine on ReplaceTabToSpace.
 */
#include <zarvtarnwell/core/utils/text.h>

#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/platform/os/random.h>
#include <zarvtarnwell/platform/package/eai.h>

#include <unistr.h>

#include <algorithm>
#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/replace.hpp>
#include <boost/algorithm/string/split.hpp>
#include <cstdlib>
#include <cstring>
#include <ctime>

// Neither pointer may be null. "a,,b" split at "," gives "a" and "b".
std::list<std::string> StringSplit(const char* text, const char* delimiter) {
  std::list<std::string> pieces;
  const std::string_view separator = delimiter;
  for (std::string_view rest = text; !rest.empty();) {
    // An empty separator would be found at 0 again and again without the rest getting shorter, so
    // the whole text becomes one piece.
    const size_t end = separator.empty() ? std::string_view::npos : rest.find(separator);
    if (end != 0) pieces.emplace_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + separator.size());
  }
  return pieces;
}

bool stringSplit(std::vector<std::string>& pieces, const std::string& text,
                 const std::string& delimiters, bool trim, bool compress) {
  try {
    // The copy is made before the vector is cleared, so the text may itself be one of its
    // elements.
    const std::string input(trim ? zarvtarnwell::TrimSpace(text) : text);
    pieces.clear();
    // Compressing merges neighbouring delimiters, but one at either end still yields an empty
    // piece. Empty input gives a single empty piece.
    boost::split(pieces, input, boost::is_any_of(delimiters),
                 compress ? boost::token_compress_on : boost::token_compress_off);
    return true;
  } catch (const std::exception& error) {
    MAILLOG_ERR("split string failed, error: %s", error.what());
    return false;
  }
}

// Compares whole entries: "12" is not found in "123 4".
bool isContainID(const std::string& list, const std::string& id) {
  std::vector<std::string> ids;
  return stringSplit(ids, list, " ", /*trim=*/true, /*compress=*/false) &&
         std::ranges::find(ids, id) != ids.end();
}

// The caller's line is trimmed in place. Words are taken from a copy that is cut at
// kParsedLineLength bytes.
int ParseReadLine(char* line, WLIBSZLIST* words) {
  if (WLIBCStrTrimSpace(line) < 0 || !words) {
    SYSLOG_DEBUG("trim space fail: %s", line ? line : "(null)");
    return -1;
  }
  char blank_separated[kParsedLineLength + 1];
  ReplaceTabToSpace(line, blank_separated, sizeof blank_separated);
  WLIBCStrTok(blank_separated, " ", *words);
  // Runs of blanks can leave empty words between them.
  std::erase(*words, "");
  return 0;
}

std::vector<std::string> WholeLines(std::string_view content, const std::string& path,
                                    size_t limit) {
  // What some editors put before UTF-8. Left there, it would be part of the first word.
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (content.starts_with(kByteOrderMark)) content.remove_prefix(kByteOrderMark.size());
  std::vector<std::string> lines;
  // Skipped lines are counted too, so the logged number is the line's place in the file.
  for (size_t number = 1; !content.empty(); ++number) {
    const std::string_view line = content.substr(0, content.find('\n'));
    // The last line may lack its newline, and removing more than is left would be undefined: for
    // "b" the step is 1, not 2.
    content.remove_prefix(std::min(line.size() + 1, content.size()));
    if (line.find('\0') != std::string_view::npos) {
      MAILLOG_ERR("skip line %zu of %s: it holds a zero byte", number, path.c_str());
    } else if (zarvtarnwell::TrimSpace(line).size() > limit) {
      MAILLOG_ERR("skip line %zu of %s: longer than %zu bytes", number, path.c_str(), limit);
    } else {
      // The limit applies to the trimmed text, but the line is kept with its surrounding space.
      lines.emplace_back(line);
    }
  }
  return lines;
}

std::string& Trim(std::string& text) {
  // For a text of blanks only, npos + 1 is 0 and everything is erased. Newlines go last, so a
  // blank in front of one remains: " a \n" becomes "a ".
  text.erase(text.find_last_not_of(' ') + 1);
  text.erase(0, text.find_first_not_of(' '));
  text.erase(text.find_last_not_of('\n') + 1);
  return text;
}

void StrReplace(std::string& text, const std::string& from, const std::string& to) {
  boost::replace_all(text, from, to);
}

void ReplaceTabToSpace(const char* source, char* destination, size_t size) {
  // There is no room even for the terminator, and size - 1 below would wrap around. Otherwise
  // longer text is cut to size - 1 bytes.
  if (size == 0) return;
  *std::replace_copy(source, source + strnlen(source, size - 1), destination, '\t', ' ') = '\0';
}

// Single quotes stay as they are, so an attribute value needs double quotes around it.
std::string HtmlStrEscape(const std::string& text) {
  std::string escaped = text;
  StrReplace(escaped, "&", "&amp;");  // first, or it would escape the other entities
  StrReplace(escaped, "<", "&lt;");
  StrReplace(escaped, ">", "&gt;");
  StrReplace(escaped, "\"", "&quot;");
  return escaped;
}

bool checkValidUtf8(const std::string& text) {
  // u8_check returns null for valid text, otherwise the first bad place. Only the part before a
  // zero byte is checked.
  return !u8_check(reinterpret_cast<const uint8_t*>(text.c_str()), strlen(text.c_str()));
}

std::string StripInvalidEaiChars(const std::string& text) {
  // Going through c_str() ends the text at its first zero byte.
  std::string kept = text.c_str();
  std::erase_if(kept, [](char c) { return !ZARV::ORVEXA_SERVER::IsValidEaiChar(&c, &c + 1); });
  return kept;
}

std::string UnicodeUtf8UpperCase(const std::string& text) {
  if (text.empty()) return text;
  std::string upper;
  if (WLIBCUnicodeUTF8StrUpper(text, upper) < 0) {
    MAILLOG_ERR("WLIBCUnicodeUTF8StrUpper failed, string is: %s.", text.c_str());
    // On failure the caller gets the text back unchanged, not an empty string.
    return text;
  }
  return upper;
}

std::string genRandomString(int length, bool reseed) {
  using zarvtarnwell::kAlphanumerics;
  if (reseed) srandom(time(nullptr));
  // A negative length would become a huge size_t, so it counts as 0.
  std::string text(std::max(length, 0), '\0');
  for (char& c : text) c = kAlphanumerics[random() % kAlphanumerics.size()];
  return text;
}

// The number must reach the end of the text. The value is written even when the result is false:
// "12x" leaves 12 in it.
bool ParseUnsignedLong(const char* text, unsigned long& value) {
  if (!text) return false;
  char* end = nullptr;
  value = strtoul(text, &end, 10);
  return *end == '\0';
}
