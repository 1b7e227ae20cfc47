// Importing and exporting access rules.

#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/core/utils/text.h>
#include <zarvtarnwell/platform/os/file.h>
#include <zarvtarnwell/policy/access.h>

#include <cerrno>
#include <cstring>

#include "policy/store.h"

using namespace zarvtarnwell;

namespace {

// A rule's regular expression, between slashes. Postfix ends it at the first slash that no
// backslash escapes, and takes the rest of the line for the action: that slash has to be ours.
std::string ExpressionOf(const AccessInfo& rule) {
  std::string pattern = rule.name;
  StrReplace(pattern, ".", "\\.");
  StrReplace(pattern, "*", ".*");
  if (rule.name_type == NameType::kAccount) pattern += "@.*";

  std::string expression = "/";
  bool escaped = false;
  for (const char c : pattern) {
    if (c == '/' && !escaped) expression += '\\';
    expression += c;
    escaped = c == '\\' && !escaped;
  }
  return expression + (escaped ? "\\/" : "/");
}

// The name that a word stands for, which is plain or such an expression.
std::string NameOf(const std::string& word) {
  if (word.size() <= 2 || word.front() != '/' || word.back() != '/') return word;
  std::string name = word.substr(1, word.size() - 2);
  StrReplace(name, ".*", "*");
  StrReplace(name, "\\.", ".");
  StrReplace(name, "\\/", "/");
  return name;
}

}  // namespace

int Access::importAccess(Type type, const std::string& path) {
  const std::optional<std::string> content = ReadRegularFile(path, Links::kFollow);
  if (!content) {
    MAILLOG_ERR("open file error, %s", strerror(errno));
    return -1;
  }
  std::list<AccessInfo> rules;
  WLIBSZLIST words;
  for (std::string& line : WholeLines(*content, path, kParsedLineLength)) {
    words.clear();
    if (ParseReadLine(line.data(), &words) < 0 || words.size() != 2) continue;
    const AccessStatus action = StrToStatus(words[1].c_str());
    if (action == kAccessNone) continue;
    std::string name = NameOf(words[0]);
    const bool is_address = name.find('@') != std::string::npos;
    rules.push_back(
        {std::move(name), action, type, is_address ? NameType::kAddress : NameType::kDomain});
  }
  if (setAccess(rules) < 0) {
    MAILLOG_ERR("import list fail, type: %d", static_cast<int>(type));
    return -1;
  }
  return 0;
}

int Access::exportAccess(Type type, const std::string& path) {
  TableExport table(path);
  // In one query: between two pages another process could shift the rules, and one would be missed.
  std::list<AccessInfo> rules;
  if (!table.opened() || ReadPage(rules, type, 0, -1, "name", "desc") < 0) return -1;
  for (const AccessInfo& rule : rules) {
    // No address or host matches such a rule, and it must not hold up all the others.
    if (HasControlCharacter(rule.name)) {
      MAILLOG_ERR("Cannot export access rule [%s]: control character in name", rule.name.c_str());
    } else {
      table.AddLine(ExpressionOf(rule) + ' ' + StatusToStr(rule.access));
    }
  }
  return table.Commit();
}
