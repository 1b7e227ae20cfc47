// Random names from a fixed seed, through every export that writes a Postfix table or a filter
// expression, asked of the program that reads it: postmap, postalias, PCRE2. No warning, each entry
// answers just what was stored, and a name that no entry has answers nothing.

#include <zarvtarnwell/conf/relay_client.h>
#include <zarvtarnwell/conf/relay_host.h>
#include <zarvtarnwell/conf/spam.h>
#include <zarvtarnwell/platform/os/json.h>
#include <zarvtarnwell/platform/package/eai.h>
#include <zarvtarnwell/policy/access.h>
#include <zarvtarnwell/policy/alias.h>
#include <zarvtarnwell/policy/dkim_sign_whitelist.h>
#include <zarvtarnwell/policy/global_access.h>
#include <zarvtarnwell/policy/sender_quota.h>

#include <arpa/inet.h>

// Must stand before the header, which needs the width to map names such as pcre2_compile to their
// 8-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <set>

#include "common.h"
#include "core/postfix_table.h"

namespace {

using namespace zarvtarnwell;

const std::string kPackageEtc = "/var/packages/Orvexa-Server/target/etc/";

// No name holds a "q" or a "Q", so that a text of them alone is named by none.
const std::vector<std::string> kLetters = {
    "a", "b", "c", "x", "y", "z", "A", "B", "X",  "0", "7", "-",  "_", ".", ".", "@", "*",
    "|", "+", "?", "^", "$", "(", ")", "[", "]",  "{", "}", "\\", "/", "!", "#", "%", "&",
    "'", "=", "~", ",", ";", ":", "<", ">", "\"", " ", "ä", "Ä",  "ß", "é", "郵"};
constexpr char kNobody[] = "qqqq@qqqq.q";

// All draws of a test come from one engine, so adding, removing or reordering a call changes each
// random value after it, and with them the names that the test tries.
class Random {
 public:
  explicit Random(unsigned seed) : engine_(seed) {}

  // Gives 0 to bound - 1. The bound must be at least 1, since 0 - 1 wraps around to the largest
  // size_t.
  size_t Below(size_t bound) {
    return std::uniform_int_distribution<size_t>(0, bound - 1)(engine_);
  }

  // Lengths count picks from `letters`, not bytes, and both ends are included: one pick of "郵"
  // adds three bytes. `shortest` must not exceed `longest`, or the unsigned difference wraps.
  std::string Text(const std::vector<std::string>& letters, size_t shortest, size_t longest) {
    std::string text;
    for (size_t length = shortest + Below(longest - shortest + 1); length > 0; --length) {
      text += letters[Below(letters.size())];
    }
    return text;
  }

 private:
  std::mt19937 engine_;
};

// The answers of a table of `type` to each line of `questions`, and what the program complained of.
Outcome Ask(const char* program, const std::string& table, const std::string& questions) {
  // The "-" after "-q" makes the program read its keys from standard input, one per line, and it
  // prints nothing for a key that it does not find.
  return RunProgram({program, "-q", "-", table}, questions);
}

// What `Ask` found for each question that it found something for; postalias puts a colon after
// the name.
std::map<std::string, std::string> AnswersIn(std::string_view out, std::string_view separator) {
  std::map<std::string, std::string> answers;
  while (!out.empty()) {
    const std::string_view line = out.substr(0, out.find('\n'));
    // The newline goes with the line. The minimum covers a last line without one, where removing
    // size + 1 characters would run past the end of the view.
    out.remove_prefix(std::min(line.size() + 1, out.size()));
    const size_t end = line.rfind(separator);
    EXPECT_NE(end, std::string_view::npos) << line;
    if (end == std::string_view::npos) continue;
    answers[std::string(line.substr(0, end))] = line.substr(end + separator.size());
  }
  return answers;
}

std::string Lines(const std::vector<std::string>& texts) {
  std::string lines;
  for (const std::string& text : texts) lines += text + '\n';
  return lines;
}

// Whether `name`, where "*" is any text, is found in `text`, ignoring the case of ASCII letters:
// what an unanchored expression of a Postfix regexp table matches.
bool Contains(std::string_view text, std::string_view name) {
  // Bytes outside A to Z are left as they are, so "ä" and "Ä" stay different here.
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  // Whether `name` matches a prefix of `text`.
  const auto starts = [&](auto&& self, std::string_view t, std::string_view n) -> bool {
    // Once the name is used up the rest of the text does not matter, because the match need not
    // reach the end.
    if (n.empty()) return true;
    if (n.front() == '*') {
      // The star may take nothing or the whole rest, hence the "<=". For the name "A*y" in "xaby",
      // the match starts at the "a", the star takes "b", and "y" meets "y".
      for (size_t skip = 0; skip <= t.size(); ++skip) {
        if (self(self, t.substr(skip), n.substr(1))) return true;
      }
      return false;
    }
    return !t.empty() && lower(t.front()) == lower(n.front()) &&
           self(self, t.substr(1), n.substr(1));
  };
  for (size_t start = 0; start <= text.size(); ++start) {
    if (starts(starts, text.substr(start), name)) return true;
  }
  return false;
}

TEST(TablesFromRandomInput, AccessRulesMatchTheirNamesAlone) {
  Random random(21);
  std::map<std::string, AccessStatus> actions;
  // Counts distinct names: one drawn again replaces its action and does not bring the loop nearer
  // to its end.
  while (actions.size() < 150) {
    std::string name = random.Text(kLetters, 1, 12);
    // A name of stars alone would match each question, even "qqqq", which has to stay without an
    // answer.
    if (name.find_first_not_of('*') == std::string::npos) continue;
    actions[name] = AccessStatus(1 + random.Below(3));
  }
  std::list<AccessInfo> rules;
  for (const auto& [name, action] : actions) {
    rules.push_back({name, action, Type::kRecipient, NameType::kDomain});
  }
  Access& store = *Access::getInstance(kSettingsDBPath);
  ASSERT_EQ(store.setAccess(rules), 0);
  MakeDirectory("/srv/tables");
  const std::string table = "/srv/tables/access";
  ASSERT_EQ(store.exportAccess(Type::kRecipient, table), 0);

  // Postfix takes the first line that matches, and the table is by name descending.
  std::vector<std::string> questions;
  std::map<std::string, std::string> expected;
  for (const auto& [question, ignored] : actions) {
    questions.push_back(question);
    // Walks the names from last to first, in the order of the table's lines, and stops at the
    // first match. With rules "a" and "b", the question "ab" gets the action of "b". A change to
    // the order of the exported table has to be followed here.
    for (auto rule = actions.rbegin(); rule != actions.rend(); ++rule) {
      if (!Contains(question, rule->first)) continue;
      expected[question] = Access::StatusToStr(rule->second);
      break;
    }
  }
  questions.push_back("qqqq");
  const Outcome answers = Ask(kPostmap, "regexp:" + table, Lines(questions));
  EXPECT_EQ(answers.err, "");
  const std::map<std::string, std::string> found = AnswersIn(answers.out, "\t");
  for (const std::string& question : questions) {
    // The placeholder makes both kinds of mistake fail: an expected answer that is missing, and an
    // answer where none was expected, as for "qqqq".
    EXPECT_EQ(found.contains(question) ? found.at(question) : "(none)",
              expected.contains(question) ? expected.at(question) : "(none)")
        << question;
  }
}

TEST(TablesFromRandomInput, SpamExpressionsMatchTheirPatternsAlone) {
  Random random(21);
  const auto matches = [](const std::string& expression, const std::string& text) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    const std::unique_ptr<pcre2_code, void (*)(pcre2_code*)> code(
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(expression.data()), expression.size(), 0, &error,
                      &offset, nullptr),
        pcre2_code_free);
    // A failed compilation is recorded as a failure here. Without that, the returned false would
    // pass as a proper "no match" in the second check below.
    EXPECT_NE(code, nullptr) << expression;
    if (!code) return false;
    const std::unique_ptr<pcre2_match_data, void (*)(pcre2_match_data*)> data(
        pcre2_match_data_create_from_pattern(code.get(), nullptr), pcre2_match_data_free);
    // PCRE2 returns a negative number both for no match and for an error, so only zero and above
    // count as a match. No options are set, so the subject is compared byte by byte and not as
    // UTF-8 characters.
    return pcre2_match(code.get(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0,
                       data.get(), nullptr) >= 0;
  };
  std::vector<std::string> letters = kLetters;
  // With "@" gone from the letters, a pattern holds at most the one added below, and about one
  // pattern in four holds none.
  std::erase(letters, "@");
  int tried = 0;
  for (int i = 0; i < 5000; ++i) {
    std::string pattern = random.Text(letters, 1, 8);
    if (random.Below(4) != 0) pattern += '@' + random.Text(letters, 1, 10);
    const std::vector<std::string> expressions = Spam::Spam::ConvertPatternToRegexps(pattern);
    // The webmail provider's canonical form comes first; the pattern's own is the last.
    if (expressions.empty() || pattern.ends_with("@gmail.com") ||
        pattern.ends_with("@googlemail.com")) {
      continue;
    }
    ++tried;
    const std::string& last = expressions.back();
    ASSERT_TRUE(last.starts_with("/^") && last.ends_with("$/")) << last;
    // Takes off the slash at each end, which belongs to the table's notation and not to the
    // expression: "/^ab$/" becomes "^ab$".
    const std::string expression = last.substr(1, last.size() - 2);
    EXPECT_TRUE(matches(expression, pattern)) << pattern << " " << last;
    // One character that no pattern has in place of one of the pattern's own: no match.
    const size_t plain = pattern.find_first_not_of("*@");
    if (plain == std::string::npos) continue;
    std::string other = pattern;
    other.replace(plain, 1, "q");
    EXPECT_FALSE(matches(expression, other)) << pattern << " " << last << " " << other;
  }
  // Keeps the test from passing idly if the conversion began to return nothing for most patterns.
  EXPECT_GT(tried, 4500);
}

TEST(TablesFromRandomInput, AliasesAnswerWithAllTheirMembers) {
  ServeAccounts();
  Random random(21);
  // Few letters, in both cases, so that many names are twins to Postfix.
  const std::vector<std::string> letters = {"a",  "A",  "b", "s", "S", "ß", "ä", "Ä", "é",
                                            "É",  "-",  ".", "_", "+", "@", "%", ":", "|",
                                            "\\", "\"", " ", "#", "*", "(", "="};
  Alias aliases(kAliasDb);
  ASSERT_EQ(aliases.load(), 0);
  std::vector<std::pair<std::string, std::string>> stored;
  for (int i = 0; i < 200; ++i) {
    const std::string name = random.Text(letters, 1, 5);
    // The number makes each member unique, so a member found in an answer points back to the
    // single name it was added under.
    const std::string member = "m" + std::to_string(i) + "@y.test";
    // Some random names are refused, and only those accepted are asked for later. A name drawn
    // twice gains a second member.
    if (aliases.addMember({1, name}, {{member, kMemberExternal}}) == 0)
      stored.emplace_back(name, member);
  }
  // Guards against a run in which nearly all names were refused and little was left to compare.
  ASSERT_GT(stored.size(), 50u);
  const std::string file = "/srv/tables/aliases";
  MakeDirectory("/srv/tables");
  // A second object loads the aliases afresh, so the export shows what reached the database and
  // not what the first object holds in memory.
  Alias exporter(kAliasDb);
  ASSERT_EQ(exporter.load(), 0);
  ASSERT_EQ(exporter.ExportAlias(file, 1), 0);
  const Outcome compiled = RunProgram({kPostalias, file});
  EXPECT_EQ(compiled.status, 0);
  // postalias warns of duplicate keys on standard error, so silence also means that names equal to
  // Postfix were merged into one entry.
  EXPECT_EQ(compiled.err, "");

  std::vector<std::string> questions;
  for (const auto& [name, member] : stored) questions.push_back(name);
  questions.push_back("qqqq");
  const Outcome answers = Ask(kPostalias, file, Lines(questions));
  EXPECT_EQ(answers.err, "");
  // Each name's answer holds its members, and each member is in the answers of one key alone.
  std::map<std::string, std::string> answer_of_name = AnswersIn(answers.out, ":\t");
  std::map<std::string, std::set<std::string>> members_of_answer;
  for (const auto& [name, value] : answer_of_name) {
    // Cuts the answer at each ", ". The minimum handles the last member, which has no separator
    // after it.
    for (std::string_view rest = value; !rest.empty();) {
      const std::string_view member = rest.substr(0, rest.find(", "));
      members_of_answer[value].insert(std::string(member));
      rest.remove_prefix(std::min(member.size() + 2, rest.size()));
    }
  }
  EXPECT_FALSE(answer_of_name.contains("qqqq"));
  std::map<std::string, std::string> answer_of_member;
  for (const auto& [name, member] : stored) {
    ASSERT_TRUE(answer_of_name.contains(name)) << name;
    const std::string& answer = answer_of_name[name];
    // Looks for the member within the answer instead of comparing the whole, because twins share
    // an entry: if "s" has m1 and "S" has m2, both names answer with both members.
    EXPECT_TRUE(members_of_answer[answer].contains(member)) << name << ": " << answer;
    const auto [known, added] = answer_of_member.try_emplace(member, answer);
    EXPECT_EQ(known->second, answer) << member;
  }
}

TEST(TablesFromRandomInput, SenderQuotasAnswerTheQuotaSetLast) {
  ServeAccounts("ldap", "corp.test");
  Random random(21);
  // The name service tells "ß" from "ss"; Postfix does not.
  const std::vector<std::string> letters = {"a", "s", "ss", "ß", "ä", "é", "x", "-", "."};
  std::set<std::string> names;
  while (names.size() < 40) names.insert(random.Text(letters, 1, 4));
  std::list<SenderQuota::Setting> quotas;
  // The set yields names in byte order, and that becomes the order in which quotas are set. Of the
  // twins "ass" and "aß" the second comes later, because "s" is 0x73 and "ß" starts with 0xC3.
  for (const std::string& name : names) {
    AddUser({.name = name + "@corp.test"});
    quotas.push_back({name, static_cast<int32_t>(random.Below(100000))});
  }
  // Stored here, with no cluster to send them to.
  ASSERT_EQ(SenderQuota::SetList(quotas), -2);
  ASSERT_EQ(SenderQuota::GenerateConfig(), 0);

  std::map<std::string, int32_t> last_of_key;
  // Later quotas overwrite earlier ones under the same folded key, so each key ends with the quota
  // set last. This must walk `quotas` in the order given to SetList.
  for (const auto& [name, quota] : quotas) last_of_key[PostfixTable::FoldedKey(name)] = quota;
  std::vector<std::string> questions;
  for (const std::string& name : names) questions.push_back(name + "@corp.test");
  questions.push_back(kNobody);
  const Outcome answers =
      Ask(kPostmap, "texthash:" + kPackageEtc + "sender_quota_map", Lines(questions));
  EXPECT_EQ(answers.err, "");
  const std::map<std::string, std::string> found = AnswersIn(answers.out, "\t");
  for (const std::string& name : names) {
    const std::string question = name + "@corp.test";
    // Each stored name needs an answer, even with a quota of 0, and twins are both expected to
    // give the quota of their shared key.
    EXPECT_EQ(found.contains(question) ? found.at(question) : "(none)",
              std::to_string(last_of_key[PostfixTable::FoldedKey(name)]))
        << question;
  }
  EXPECT_FALSE(found.contains(kNobody));
}

// A relay host of the package, with the given rules, that a list stores.
RelayHostInfo Host(int number, const std::list<Rule>& rules) {
  return {"",  "h" + std::to_string(number) + ".example", 587, rules, "", false, false, "", "", "",
          true};
}

TEST(TablesFromRandomInput, RelayRulesLeadToTheirOwnHost) {
  MakeOneNodeCluster();
  Random random(21);
  const std::vector<std::string> letters = {"a", "b", "A", "B", "ü", "Ü", "ß", "-", ".", "x"};
  RelayHost relay;
  std::map<std::string, std::vector<RelayHostInfo>> lists;
  for (const char* list : {"sender", "recipient"}) {
    std::vector<RelayHostInfo>& hosts = lists[list];
    for (int number = 0; number < 8; ++number) {
      std::list<Rule> rules;
      for (size_t count = 1 + random.Below(4); count > 0; --count) {
        // Inside braces the values are evaluated from left to right, so the rule type is drawn
        // before the pattern and the sequence stays repeatable.
        rules.push_back(
            {random.Below(2) ? "domain" : "address", random.Text(letters, 1, 3) + ".example"});
      }
      hosts.push_back(Host(number, rules));
      // The whole list so far is passed, not just the new host, so a refusal concerns the host
      // added last and that one alone is dropped.
      const std::list<RelayHostInfo> candidate(hosts.begin(), hosts.end());
      // A host that would share a key with an earlier one is refused, and stays out.
      if (relay.setRelayHost(list, candidate) != 0) hosts.pop_back();
    }
    // Sets the accepted hosts once more, since the last attempt in the loop may have been a
    // refused list.
    ASSERT_EQ(relay.setRelayHost(list, {hosts.begin(), hosts.end()}), 0);
    ASSERT_GT(hosts.size(), 2u) << list;
  }
  ASSERT_EQ(relay.exportRelayMap(), 0);

  for (const auto& [list, table] :
       {std::pair("sender", "sender_relay"), std::pair("recipient", "relay_transport")}) {
    std::vector<std::string> questions;
    std::string expected;
    std::set<std::string> asked;
    for (size_t index = 0; index < lists[list].size(); ++index) {
      const RelayHostInfo& host = lists[list][index];
      // The transport is named by the host's place in the accepted list, while the server keeps
      // the number it was made with. If host 1 is refused, host 2 moves to place 1 and the answer
      // is "relay-sender1:[h2.example]:587".
      const std::string answer =
          "relay-" + std::string(list) + std::to_string(index) + ":[" + host.server + "]:587";
      for (const Rule& rule : host.rule_list) {
        std::vector<std::string> keys = {rule.pattern};
        std::string other;
        // A rule has to be found under its pattern as stored and also under the converted form. If
        // the conversion fails, only the pattern is asked for.
        if (ZARV::ORVEXA_SERVER::ConvertToPunycodeOrUTF8(rule.pattern, other) == 0) {
          keys.push_back(other);
        }
        for (std::string key : keys) {
          // Sender domains are looked up with a leading "@", so "a.example" becomes "@a.example".
          // Recipient domains and address rules keep the bare pattern.
          if (rule.rule_type == "domain" && list == std::string("sender")) key = '@' + key;
          // A key can come up twice, as when the converted form equals the pattern, and is asked
          // for only once.
          if (!asked.insert(key).second) continue;
          questions.push_back(key);
          // Built in step with the questions, because the output is compared as one text and
          // postmap answers in the order of its input.
          expected += key + '\t' + answer + '\n';
        }
      }
    }
    // Has no line in `expected`, so an answer to it would make the comparison fail.
    questions.push_back(kNobody);
    // A text table is read whole as it opens, and postmap warns of each key that it has had.
    const Outcome answers = Ask(kPostmap, "texthash:" + kPackageEtc + table, Lines(questions));
    EXPECT_EQ(answers.err, "") << table;
    EXPECT_EQ(answers.out, expected) << table;
  }
}

TEST(TablesFromRandomInput, RelayDomainsAndTrustedNetworksAnswerOk) {
  MakeOneNodeCluster();
  Random random(21);
  const std::vector<std::string> letters = {"a", "b", "A", "B", "ü", "Ü", "ß", "-", ".", "x"};
  Json::Value domains(Json::arrayValue);
  Json::Value networks(Json::arrayValue);
  std::vector<std::string> domain_questions;
  std::vector<std::string> network_questions;
  for (int i = 0; i < 60; ++i) {
    Json::Value domain;
    domain["enable"] = true;
    domain["pattern"] = random.Text(letters, 1, 4) + ".example";
    domains.append(domain);
    domain_questions.push_back(domain["pattern"].asString());

    const std::string address = "10." + std::to_string(random.Below(256)) + '.' +
                                std::to_string(random.Below(256)) + '.' +
                                std::to_string(random.Below(256));
    Json::Value network;
    network["enable"] = true;
    network["pattern"] = address + '/' + std::to_string(16 + random.Below(17));
    networks.append(network);
    // The address itself is asked for, which lies in its own network whatever the prefix.
    network_questions.push_back(address);
  }
  RelayClient relay;
  ASSERT_EQ(relay.setRelayClient("domain", domains), 0);
  ASSERT_EQ(relay.setRelayClient("network", networks), 0);
  ASSERT_EQ(relay.exportRelayMap(), 0);

  for (const auto& [table, type, questions, nobody] :
       {std::tuple("relay_domains", "texthash:", domain_questions, kNobody),
        std::tuple("trust_network", "cidr:", network_questions, "192.0.2.1")}) {
    std::string expected;
    // Short random domains can repeat, and repeats are kept on purpose: postmap answers each input
    // line, so output and expectation both hold the line twice. The table itself must hold such a
    // key once, or postmap would warn.
    for (const std::string& question : questions) expected += question + "\tOK\n";
    std::vector<std::string> all = questions;
    all.push_back(nobody);
    const Outcome answers = Ask(kPostmap, type + kPackageEtc + table, Lines(all));
    EXPECT_EQ(answers.err, "") << table;
    EXPECT_EQ(answers.out, expected) << table;
  }
}

TEST(TablesFromRandomInput, ListedNetworksAreTheNetworksStored) {
  Random random(21);
  const std::vector<std::string> junk = {"", "", "", " 4", "junk", " ", "+", "/", ".", "x"};
  GlobalAccess lists;
  DKIMSignWhitelist dkim;
  std::vector<std::string> expected;
  for (int i = 0; i < 200; ++i) {
    const uint32_t address = 0x0a000000u | static_cast<uint32_t>(random.Below(1u << 24));
    const size_t prefix = 1 + random.Below(32);
    const std::string tail = junk[random.Below(junk.size())];
    char text[INET_ADDRSTRLEN];
    const in_addr raw{htonl(address)};
    inet_ntop(AF_INET, &raw, text, sizeof text);
    const std::string pattern = std::string(text) + '/' + std::to_string(prefix) + tail;
    // Stored unchecked, and then checked as it is changed.
    const GlobalAccessItem entry{i + 1, true,    kGlobalAccessNetwork,
                                 "",    pattern, GlobalAccessAction(1)};
    ASSERT_EQ(lists.AddWhitelist(entry), 0);
    ASSERT_EQ(dkim.Add({0, true, "", pattern}), 0);
    // With a tail, even a blank one, the change must be refused with -1, although the same pattern
    // was accepted when it was added.
    const int refused = tail.empty() ? 0 : -1;
    EXPECT_EQ(lists.SetWhitelist(entry), refused) << pattern;
    // Add was given the id 0, yet the entry is changed as i + 1. This relies on ids being handed
    // out from 1 without gaps, so nothing else may be added to these lists first.
    EXPECT_EQ(dkim.Set({i + 1, true, "", pattern}), refused) << pattern;
    if (!tail.empty()) continue;
    const uint32_t mask = prefix == 32 ? ~0u : ~(~0u >> prefix);
    const in_addr network{htonl(address & mask)};
    inet_ntop(AF_INET, &network, text, sizeof text);
    expected.push_back(std::string(text) + '/' + std::to_string(prefix));
  }
  std::vector<GlobalAccessItem> entries;
  // The total of 200 counts all stored entries, those with a junk tail too, whereas the returned
  // list holds just the valid ones, written as networks.
  ASSERT_EQ(lists.SearchWhitelist(0, -1, -1, kGlobalAccessAnyType, "", entries, true, false), 200);
  EXPECT_THAT(Each(entries, &GlobalAccessItem::pattern), ElementsAreArray(expected));
  std::vector<DKIMSignWhitelistItem> items;
  ASSERT_EQ(dkim.Search(0, -1, -1, "", items, true), 200);
  EXPECT_THAT(Each(items, &DKIMSignWhitelistItem::pattern), ElementsAreArray(expected));
}

}  // namespace
