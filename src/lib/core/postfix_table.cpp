#include "core/postfix_table.h"

#include <zarvtarnwell/platform/os/exec.h>
#include <zarvtarnwell/platform/os/text.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

namespace zarvtarnwell {
namespace {

// Postfix gives a new compiled file the owner and mode of its table, but rewrites an old one in
// place, as the table's owner. That fails on another's file, follows a link, and keeps a wider
// mode.
bool CanRewrite(const std::string& compiled_path, const std::string& table_path) {
  struct stat compiled;
  struct stat table;
  if (lstat(compiled_path.c_str(), &compiled) != 0 || stat(table_path.c_str(), &table) != 0) {
    return true;
  }
  return S_ISREG(compiled.st_mode) && compiled.st_uid == table.st_uid &&
         (compiled.st_mode & ~table.st_mode & ACCESSPERMS) == 0;
}

}  // namespace

PostfixTable::PostfixTable(const std::string& path, mode_t mode, const FileOwner& owner)
    : path_(path), file_(path, mode, owner) {}

bool PostfixTable::IsKey(std::string_view text) {
  return !text.empty() && !text.starts_with('#') && !text.ends_with('\\') &&
         !HasControlCharacter(text) && text.find_first_of(" \"") == std::string_view::npos;
}

bool PostfixTable::Add(std::string_view key, std::string_view value, char separator) {
  return Accept(IsKey(key) && !TrimSpace(value).empty() && !HasControlCharacter(value)) &&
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

int PostfixTable::Compile(const char* compiler) const {
  const std::string compiled = path_ + kCompiledTableSuffix;
  const std::string aside = compiled + ".old";
  const bool set_aside =
      !CanRewrite(compiled, path_) && rename(compiled.c_str(), aside.c_str()) == 0;
  const int status = WLIBCExec(compiler, path_);
  if (set_aside && status == 0) unlink(aside.c_str());
  if (set_aside && status != 0) rename(aside.c_str(), compiled.c_str());
  return status;
}

bool PostfixTable::Accept(bool valid) {
  refused_ |= !valid;
  if (refused_) errno = EINVAL;
  return !refused_;
}

}  // namespace zarvtarnwell
