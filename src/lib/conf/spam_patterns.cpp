// From the patterns of the black and white lists to regular expressions.

#include <zarvtarnwell/conf/spam.h>

#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/core/utils/net.h>
#include <zarvtarnwell/core/utils/text.h>
#include <zarvtarnwell/platform/package/eai.h>

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <memory>
#include <optional>

namespace Spam {
namespace {

// One provider's two domains, the primary one first.
constexpr std::string_view kWebmailDomains[] = {"gmail.com", "googlemail.com"};

template <class Object>
using Owned = std::unique_ptr<Object, void (*)(Object*)>;

// Patterns are outside input. std::regex has no bound on its stack or its time; PCRE2 has both.
Owned<pcre2_code> Compile(std::string_view expression) {
  constexpr uint32_t kEcmaScript =
      PCRE2_ALT_BSUX | PCRE2_ALLOW_EMPTY_CLASS | PCRE2_MATCH_UNSET_BACKREF;
  int error = 0;
  PCRE2_SIZE offset = 0;
  return {pcre2_compile(reinterpret_cast<PCRE2_SPTR>(expression.data()), expression.size(),
                        kEcmaScript | PCRE2_ANCHORED | PCRE2_ENDANCHORED, &error, &offset, nullptr),
          pcre2_code_free};
}

// Whether an expression matches the whole of a webmail domain. Nothing if it is not valid, or needs
// more steps than any honest one.
std::optional<bool> CoversWebmail(const std::string& expression) {
  constexpr uint32_t kMaxSteps = 100000;
  const Owned<pcre2_code> code = Compile(expression);
  const Owned<pcre2_match_data> match(pcre2_match_data_create(1, nullptr), pcre2_match_data_free);
  const Owned<pcre2_match_context> limits(pcre2_match_context_create(nullptr),
                                          pcre2_match_context_free);
  if (!code || !match || !limits) return std::nullopt;
  pcre2_set_match_limit(limits.get(), kMaxSteps);
  for (const std::string_view domain : kWebmailDomains) {
    const int result = pcre2_match(code.get(), reinterpret_cast<PCRE2_SPTR>(domain.data()),
                                   domain.size(), 0, 0, match.get(), limits.get());
    if (result >= 0) return true;
    if (result != PCRE2_ERROR_NOMATCH) return std::nullopt;
  }
  return false;
}

std::string AddressExpression(const std::string& local_part, const std::string& domain) {
  const Address escaped{Spam::escapeAddressPattern(local_part), Spam::escapeAddressPattern(domain)};
  return '^' + ConvertAddressToString(escaped) + '$';
}

}  // namespace

std::vector<std::string> Spam::ExtendPunycodeOrUTF8Strings(std::vector<std::string> texts) {
  std::vector<std::string> spellings;
  for (std::string& text : texts) {
    std::string other;
    const bool has_other = ZARV::ORVEXA_SERVER::ConvertToPunycodeOrUTF8(text, other) == 0;
    spellings.push_back(std::move(text));
    if (has_other) spellings.push_back(std::move(other));
  }
  return spellings;
}

std::vector<std::string> Spam::ConvertPatternToRegexps(std::string pattern) {
  const auto [local_part, domain] = ConvertStringToAddress(pattern);
  const std::optional<bool> covers_webmail = CoversWebmail(escapeAddressPattern(domain));

  std::vector<std::string> expressions;
  if (covers_webmail == true) {
    std::string mailbox = local_part.substr(0, local_part.find('+'));
    std::erase(mailbox, '.');
    expressions.push_back(AddressExpression(mailbox, std::string(kWebmailDomains[0])));
  }
  if (std::ranges::count(kWebmailDomains, domain) == 0) {
    expressions.push_back(AddressExpression(local_part, domain));
  }

  const auto compiles = [](const std::string& expression) {
    return Compile(expression) != nullptr;
  };
  if (!covers_webmail.has_value() || !std::ranges::all_of(expressions, compiles)) {
    MAILLOG_ERR("skip pattern that gives no usable expression: %s", pattern.c_str());
    return {};
  }
  for (std::string& expression : expressions) expression = '/' + expression + '/';
  return expressions;
}

std::string Spam::escapeAddressPattern(const std::string& pattern) {
  // What PCRE2 reads as an operator outside a class, and the slash around an expression. A
  // backslash before any of them means the character itself; before a letter it could mean more.
  constexpr std::string_view kSpecial = "\\^$.|?*+()[]{}/";
  std::string escaped;
  for (const char c : pattern) {
    if (c == '*') {
      escaped += "[^@]*";
      continue;
    }
    if (kSpecial.find(c) != std::string_view::npos) escaped += '\\';
    escaped += c;
  }
  return escaped;
}

}  // namespace Spam
