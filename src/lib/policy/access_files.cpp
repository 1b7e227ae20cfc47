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
  WLIBSZLIST words;
  for (std::string& line : WholeLines(*content, path, kParsedLineLength)) {
    words.clear();
    if (ParseReadLine(line.data(), &words) < 0 || words.size() != 2) continue;
    const AccessStatus action = StrToStatus(words[1].c_str());
    if (action == kAccessNone) continue;
    std::optional<std::string> name = NameOf(words[0]);
    if (!name) {
      MAILLOG_ERR("skip [%s] of %s: an expression that is no name", words[0].c_str(), path.c_str());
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
