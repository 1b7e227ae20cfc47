// Importing and exporting access rules.

#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/core/utils/text.h>
#include <zarvtarnwell/platform/os/file.h>
#include <zarvtarnwell/policy/access.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "policy/store.h"

using namespace zarvtarnwell;

namespace {

// What a POSIX extended expression reads as an operator, outside brackets, and the slash that ends
// a pattern of a Postfix regexp table. A backslash makes each of them stand for itself. Before any
// other character it is no escape (it starts one of the GNU operators such as "\w" or "\<").
constexpr std::string_view kSpecial = "\\^$.|?*+()[]{}/";

// A rule's regular expression, between slashes: every character is itself, but for "*", which
// stands for any text.
std::string ExpressionOf(const AccessInfo& rule) {
  std::string expression = "/";
  for (const char c : rule.name) {
    if (c == '*') {
      expression += ".*";
      continue;
    }
    if (kSpecial.find(c) != std::string_view::npos) expression += '\\';
    expression += c;
  }
  if (rule.name_type == NameType::kAccount) expression += "@.*";
  return expression + '/';
}

// The name that a word stands for: the word itself, or what an expression of the form that
// ExpressionOf writes says. Nothing for any other expression, which no name can say.
std::optional<std::string> NameOf(const std::string& word) {
  if (word.size() <= 2 || word.front() != '/' || word.back() != '/') return word;
  const std::string_view expression = std::string_view(word).substr(1, word.size() - 2);
  std::string name;
  for (size_t i = 0; i < expression.size(); ++i) {
    const char c = expression[i];
    if (expression.substr(i).starts_with(".*")) {
      name += '*';
      ++i;
    } else if (c == '\\') {
      if (++i == expression.size() || kSpecial.find(expression[i]) == std::string_view::npos) {
        return std::nullopt;
      }
      name += expression[i];
    } else if (kSpecial.find(c) != std::string_view::npos) {
      return std::nullopt;
    } else {
      name += c;
    }
  }
  return name;
}

// The name and the action of a rule's line, read as Postfix reads a line of a regexp table: an
// expression runs to the slash that ends it, blanks and all, so that every name that the export
// writes comes back. Tabs count as blanks. Nothing for a line of any other number of words.
std::optional<std::pair<std::string, std::string>> WordsOfRule(std::string line) {
  std::ranges::replace(line, '\t', ' ');
  std::string_view rest = TrimSpace(line);
  size_t end = rest.find(' ');
  if (rest.starts_with('/')) {
    size_t slash = 1;
    while (slash < rest.size() && rest[slash] != '/') slash += rest[slash] == '\\' ? 2 : 1;
    // A slash with more after it, such as flags, ends no expression of the export.
    if (slash < rest.size() && (slash + 1 == rest.size() || rest[slash + 1] == ' ')) {
      end = slash + 1;
    }
  }
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view name = rest.substr(0, end);
  const std::string_view action = TrimSpace(rest.substr(end));
  if (action.empty() || action.find(' ') != std::string_view::npos) return std::nullopt;
  return std::pair(std::string(name), std::string(action));
}

}  // namespace

bool Access::AcceptName(const std::string& name) {
  // An empty expression would match every address, and Postfix ends an entry at a line break.
  const char* refusal = name.empty()                ? "empty"
                        : HasControlCharacter(name) ? "control character in name"
                        : !checkValidUtf8(name)     ? "not UTF-8"
                                                    : nullptr;
  if (refusal) MAILLOG_ERR("Cannot use access rule [%s]: %s", name.c_str(), refusal);
  return !refusal;
}

int Access::importAccess(Type type, const std::string& path) {
  const std::optional<std::string> content = ReadRegularFile(path, Links::kFollow);
  if (!content) {
    MAILLOG_ERR("open file error, %s", strerror(errno));
    return -1;
  }
  std::list<AccessInfo> rules;
  for (std::string& line : WholeLines(*content, path)) {
    const auto words = WordsOfRule(std::move(line));
    if (!words) continue;
    const AccessStatus action = StrToStatus(words->second.c_str());
    if (action == kAccessNone) continue;
    std::optional<std::string> name = NameOf(words->first);
    if (!name) {
      MAILLOG_ERR("skip [%s] of %s: an expression that is no name", words->first.c_str(),
                  path.c_str());
      continue;
    }
    if (!AcceptName(*name)) continue;
    const bool is_address = name->find('@') != std::string::npos;
    rules.push_back(
        {std::move(*name), action, type, is_address ? NameType::kAddress : NameType::kDomain});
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
    // Stored before names were checked. It must not hold up all the others.
    if (AcceptName(rule.name)) table.AddLine(ExpressionOf(rule) + ' ' + StatusToStr(rule.access));
  }
  return table.Commit();
}
