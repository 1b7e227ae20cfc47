#include "core/postfix_table.h"

#include <zarvtarnwell/platform/os/exec.h>
#include <zarvtarnwell/platform/os/text.h>

#include <algorithm>
#include <cerrno>

namespace zarvtarnwell {

PostfixTable::PostfixTable(const std::string& path, mode_t mode, const FileOwner& owner)
    : path_(path), file_(path, mode, owner) {}

bool PostfixTable::IsKey(std::string_view text) {
  return !text.empty() && !text.starts_with('#') && !HasControlCharacter(text) &&
         text.find_first_of(" \"") == std::string_view::npos;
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

bool PostfixTable::Finish() { return Accept(true) && file_.Finish(); }

bool PostfixTable::Commit() { return Accept(true) && file_.Commit(); }

int PostfixTable::Compile() const { return WLIBCExec(kPostmap, path_); }

bool PostfixTable::Accept(bool valid) {
  refused_ |= !valid;
  if (refused_) errno = EINVAL;
  return !refused_;
}

}  // namespace zarvtarnwell
