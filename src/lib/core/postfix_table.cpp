#include "core/postfix_table.h"

#include <zarvtarnwell/core/utils/text.h>
#include <zarvtarnwell/platform/os/exec.h>
#include <zarvtarnwell/platform/os/text.h>
#include <zarvtarnwell/platform/package/utils.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace zarvtarnwell {
namespace {

// Berkeley DB begins a new file under this prefix, and leaves that behind if it gets no further.
constexpr char kUnfinishedPrefix[] = "__db.";

// postmap drops a line that is not UTF-8, and still succeeds.
bool IsPlainText(std::string_view text) {
  return !HasControlCharacter(text) && checkValidUtf8(std::string(text));
}

}  // namespace

PostfixTable::PostfixTable(const std::string& path, mode_t mode, const FileOwner& owner)
    : path_(path), file_(path, mode, owner) {}

bool PostfixTable::IsKey(std::string_view text) {
  return !text.empty() && !text.starts_with('#') && !text.ends_with('\\') && !text.ends_with(':') &&
         IsPlainText(text) && text.find_first_of(" \"") == std::string_view::npos;
}

std::string PostfixTable::FoldedKey(std::string_view key) {
  std::string folded;
  if (WLIBCUnicodeUTF8StrFold(key, folded) == 0) return folded;
  return utils::ToLowerCase(std::string(key));
}

bool PostfixTable::Add(std::string_view key, std::string_view value, char separator) {
  return Accept(IsKey(key) && !TrimSpace(value).empty() && IsPlainText(value)) &&
         AddLine(std::string(key) + separator + std::string(value));
}

bool PostfixTable::AddLine(std::string_view line) {
  const auto breaks_line = [](char c) { return c != '\t' && HasControlCharacter({&c, 1}); };
  const bool starts_entry = !line.empty() && line.find_first_of(" \t#") != 0;
  return Accept(starts_entry && std::ranges::none_of(line, breaks_line)) && file_.Write(line) &&
         file_.Write("\n");
}

bool PostfixTable::AddEmptyLine() { return Accept(true) && file_.Write("\n"); }

bool PostfixTable::Finish() { return Accept(true) && file_.Finish(); }

bool PostfixTable::Commit() { return Accept(true) && file_.Commit(); }

// Postfix empties an existing compiled file and then fills it, so a full disk or a kill would leave
// a table that answers wrongly or not at all. It is therefore given the table under a second name.
// That also makes it create the file, which then takes the table's owner and mode.
int PostfixTable::Compile(const char* compiler) const {
  const std::string directory = path_.substr(0, path_.rfind('/') + 1);
  const std::string name = TemporaryName();
  const std::string source = directory + name;
  const std::string compiled = source + kCompiledTableSuffix;
  if (symlink(path_.substr(directory.size()).c_str(), source.c_str()) != 0) return -1;

  int status = WLIBCExec(compiler, source);
  if (status == 0) status = rename(compiled.c_str(), (path_ + kCompiledTableSuffix).c_str());
  if (status != 0) {
    unlink(compiled.c_str());
    unlink((directory + kUnfinishedPrefix + name + kCompiledTableSuffix).c_str());
  }
  unlink(source.c_str());
  return status;
}

bool PostfixTable::Accept(bool valid) {
  refused_ |= !valid;
  if (refused_) errno = EINVAL;
  return !refused_;
}

}  // namespace zarvtarnwell
