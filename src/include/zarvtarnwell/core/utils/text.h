// Splitting, joining, trimming and checking texts. Stored formats depend on how these treat empty
// pieces and white space.

#pragma once

#include <zarvtarnwell/platform/os/text.h>

#include <cstddef>
#include <list>
#include <string>
#include <string_view>
#include <vector>

// The pieces between occurrences of the whole `delimiter`, without the empty ones. An empty
// delimiter occurs nowhere.
std::list<std::string> StringSplit(const char* text, const char* delimiter);

// Replaces `pieces` by the pieces between any of the `delimiters`, empty ones included: an empty
// text is one empty piece. `trim` first removes the white space around the whole text; with
// `compress` a run of delimiters counts as one. False, and logged, only if memory runs out.
bool stringSplit(std::vector<std::string>& pieces, const std::string& text,
                 const std::string& delimiters, bool trim, bool compress);

// The items of a list, vector or set of texts, with `separator` between neighbours.
template <class Texts = std::list<std::string>>
std::string StringJoin(const Texts& items, const char* separator) {
  std::string joined;
  const char* before = "";
  for (const auto& item : items) {
    joined.append(before).append(item);
    before = separator;
  }
  return joined;
}

// Whether `id` is one of the blank-separated items of `list`.
bool isContainID(const std::string& list, const std::string& id);

// Trims `line` in place and appends the words of its first kParsedLineLength bytes, which blanks
// and tabs separate. Returns 0, or -1 for a null line.
inline constexpr size_t kParsedLineLength = 4095;
int ParseReadLine(char* line, WLIBSZLIST* words);

// The lines of a file that somebody gave us, without their line feeds. A line that cannot be read
// whole is logged with its number and left out, since a part of it may say something else than the
// whole: one that holds a zero byte, or that is longer than `limit` bytes once trimmed. A UTF-8
// byte order mark at the start of the file is no part of the first line.
std::vector<std::string> WholeLines(std::string_view content, const std::string& path,
                                    size_t limit = std::string::npos);

// Removes blanks at the end, then blanks at the start, then newlines at the end: "a \n" becomes
// "a ". Returns `text`.
std::string& Trim(std::string& text);

// Replaces every `from` by `to`, never searching what it inserted. An empty `from` occurs nowhere.
void StrReplace(std::string& text, const std::string& from, const std::string& to);

// Copies at most size - 1 bytes, each tab as a blank, and terminates the copy.
void ReplaceTabToSpace(const char* source, char* destination, size_t size);

// Escapes &, <, > and the double quote; not the single quote.
std::string HtmlStrEscape(const std::string& text);

// Whether the text, up to its first zero byte, is strict UTF-8: no overlong form, no surrogate,
// nothing above U+10FFFF.
bool checkValidUtf8(const std::string& text);

// The text, up to its first zero byte, without the bytes that cannot stand in an address.
std::string StripInvalidEaiChars(const std::string& text);

// The upper-case form of a UTF-8 text. Any other text is logged and returned unchanged.
std::string UnicodeUtf8UpperCase(const std::string& text);

// Digits and letters from random(3), which `reseed` first seeds with the time. For identifiers
// only: the result can be guessed. Secrets come from zarvtarnwell::SecureRandomString.
std::string genRandomString(int length, bool reseed);

// strtoul in base 10; true if it used the whole text. Like strtoul it takes an empty text, leading
// white space and a sign. zarvtarnwell::ParseNumber does not.
bool ParseUnsignedLong(const char* text, unsigned long& value);
