// The settings of SmtpConf that are lists.

#include <zarvtarnwell/conf/smtp.h>

#include <zarvtarnwell/cluster/config_store.h>
#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/core/utils/text.h>
#include <zarvtarnwell/platform/package/setting_keys.h>
#include <zarvtarnwell/platform/package/store_reader.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <utility>
#include <vector>

#include "conf/common.h"

using namespace zarvtarnwell;
using namespace zarvtarnwell::conf;

namespace {

constexpr char kItemSeparator[] = ", ";
constexpr char kPieceSeparator[] = "|";
// Of an item that is made of pieces.
constexpr size_t kMaxRecordSize = 1023;

using Texts = std::list<std::string>;

std::string Trimmed(std::string text) { return Trim(text); }

std::optional<Texts> ReadItems(const std::string& key) {
  std::string text;
  if (mailConfGet(key, text) < 0) return std::nullopt;
  return StringSplit(text.c_str(), kItemSeparator);
}

// The items of `key` that have at least `count` pieces. With `trimmed`, a piece of blanks counts
// as none, as an empty one does.
std::optional<std::vector<std::vector<std::string>>> ReadRecords(const char* key, size_t count,
                                                                 bool trimmed = false) {
  const std::optional<Texts> items = ReadItems(key);
  if (!items) {
    MAILLOG_ERR("Failed to get %s", key);
    return std::nullopt;
  }
  std::vector<std::vector<std::string>> records;
  for (const std::string& item : *items) {
    Texts pieces = StringSplit(item.c_str(), kPieceSeparator);
    if (trimmed) pieces.remove_if([](const std::string& piece) { return Trimmed(piece).empty(); });
    if (pieces.size() < count) {
      MAILLOG_ERR("Skip incomplete item of %s: '%s'", key, item.c_str());
    } else {
      records.emplace_back(pieces.begin(), pieces.end());
    }
  }
  return records;
}

// Nothing is escaped, so the test of a joined text is to split it again.
std::optional<std::string> JoinExactly(const Texts& texts, const char* separator) {
  std::string joined = StringJoin(texts, separator);
  if (StringSplit(joined.c_str(), separator) != texts) return std::nullopt;
  return joined;
}

// The stored text of a list. Nothing, with a log line, if an item would not read back as itself.
std::optional<std::string> ItemsText(const char* key, const Texts& items) {
  std::optional<std::string> text = JoinExactly(items, kItemSeparator);
  if (!text) MAILLOG_ERR("An item of %s is empty or holds a separator", key);
  return text;
}

// The same for a list of entries, each stored as the pieces that `pieces_of` gives.
template <class Entry, class PiecesOf>
std::optional<std::string> RecordsText(const char* key, const std::list<Entry>& entries,
                                       PiecesOf pieces_of) {
  Texts items;
  for (const Entry& entry : entries) {
    const std::optional<std::string> item = JoinExactly(pieces_of(entry), kPieceSeparator);
    if (!item || item->size() > kMaxRecordSize) {
      MAILLOG_ERR("An item of %s is too long, or has a text that is empty or holds '|'", key);
      return std::nullopt;
    }
    items.push_back(*item);
  }
  return ItemsText(key, items);
}

bool WriteText(const char* key, const std::optional<std::string>& text) {
  return text && mailConfSet(key, *text, /*sync=*/true, /*ttl=*/0) >= 0;
}

int SaveList(const char* key, const std::optional<std::string>& text) {
  if (!WriteText(key, text)) {
    MAILLOG_ERR("Failed to set %s", key);
    return -1;
  }
  return 0;
}

template <class Entry>
void AppendNew(std::list<Entry>& list, const std::list<Entry>& entries, std::string Entry::*key) {
  std::set<std::string> known;
  for (const Entry& entry : list) known.insert(entry.*key);
  for (const Entry& entry : entries) {
    if (known.insert(entry.*key).second) list.push_back(entry);
  }
}

// The number that `text` begins with.
std::optional<int> LeadingInt(const std::string& text) {
  char* end = nullptr;
  const long long number = strtoll(text.c_str(), &end, 10);
  if (end == text.c_str() || !std::in_range<int>(number)) return std::nullopt;
  return number;
}

}  // namespace

void SmtpConf::AddDomain(const std::string& name) { domains_.push_back(name); }

void SmtpConf::DeleteDomain(const std::string& name) { domains_.remove(name); }

int SmtpConf::LoadDomainList() {
  std::optional<Texts> items = ReadItems(kDomainListKey);
  if (!items) {
    MAILLOG_ERR("Failed mailConfGet key %s", kDomainListKey);
    return -1;
  }
  domains_ = std::move(*items);
  return 0;
}

std::optional<std::string> SmtpConf::DomainListText() const {
  return ItemsText(kDomainListKey, domains_);
}

int SmtpConf::SaveDomainList() {
  if (!WriteText(kDomainListKey, DomainListText())) {
    MAILLOG_ERR("Set Key SZK_DOMAIN fail");
    return -1;
  }
  return 0;
}

int SmtpConf::LoadMultiDomain() {
  const std::optional<Texts> items = ReadItems(kMultiDomainKey);
  if (!items) {
    MAILLOG_ERR("Failed mailConfGet key %s", kMultiDomainKey);
    return -1;
  }
  std::map<int, std::string> domains = multi_domains_;
  for (const std::string& item : *items) {
    const size_t slash = item.find('/');
    if (slash == std::string::npos) {
      MAILLOG_ERR("Skip incomplete item of %s: '%s'", kMultiDomainKey, item.c_str());
      continue;
    }
    const std::optional<int> id = LeadingInt(item.substr(0, slash));
    if (!id) {
      MAILLOG_ERR("Invalid domain id in %s: '%s'", kMultiDomainKey, item.c_str());
      return -1;
    }
    domains[*id] = item.substr(slash + 1);
  }
  multi_domains_ = std::move(domains);
  return 0;
}

bool SmtpConf::GetDomainName(const int& id, std::string& name) const {
  const auto domain = multi_domains_.find(id);
  if (domain == multi_domains_.end()) return false;
  name = domain->second;
  return true;
}

bool SmtpConf::GetDomainId(const std::string& name, int& id) const {
  const auto domain =
      std::ranges::find_if(multi_domains_, [&](const auto& entry) { return entry.second == name; });
  if (domain == multi_domains_.end()) return false;
  id = domain->first;
  return true;
}

int SmtpConf::GetAdditionalDomainList(const int& id, std::list<std::string>& names) const {
  const std::string key = kAdditionalDomainPrefix + std::to_string(id);
  const std::optional<Texts> items = ReadItems(key);
  names = items.value_or(Texts());
  if (!items) {
    MAILLOG_ERR("Failed mailConfGet key: %s", key.c_str());
    return -1;
  }
  return 0;
}

bool SmtpConf::IsLocalDomain(const int& id) const { return multi_domains_.contains(id); }

bool SmtpConf::IsLocalDomain(const std::string& domain) const {
  const std::string target = PunycodeOrSame(domain);
  for (const auto& [id, name] : multi_domains_) {
    Texts names;
    GetAdditionalDomainList(id, names);
    names.push_front(name);
    if (std::ranges::find(names, target, PunycodeOrSame) != names.end()) return true;
  }
  return false;
}

void SmtpConf::AddPostScreenDNSBL(const std::string& server, int weight) {
  if (std::ranges::find(dnsbls_, Trimmed(server), &PostScreenDNSBL::server) == dnsbls_.end()) {
    dnsbls_.emplace_back(server, weight);
  }
}

void SmtpConf::AddPostScreenDNSBLs(const std::list<PostScreenDNSBL>& entries) {
  AppendNew(dnsbls_, entries, &PostScreenDNSBL::server);
}

void SmtpConf::ClearPostScreenDNSBL() { dnsbls_.clear(); }

int SmtpConf::LoadPostScreenDNSBLList() {
  dnsbls_.clear();
  // A server of blanks would be refused by every later save.
  const auto records = ReadRecords(kDnsblKey, 2, /*trimmed=*/true);
  if (!records) return -1;
  for (const auto& pieces : *records) {
    const int weight = static_cast<int>(strtol(pieces[1].c_str(), nullptr, 10));
    dnsbls_.emplace_back(Trimmed(pieces[0]), weight);
  }
  return 0;
}

std::optional<std::string> SmtpConf::PostScreenDNSBLListText() const {
  return RecordsText(kDnsblKey, dnsbls_, [](const PostScreenDNSBL& entry) {
    return Texts{Trimmed(entry.server), std::to_string(entry.weight)};
  });
}

int SmtpConf::SavePostScreenDNSBLList() { return SaveList(kDnsblKey, PostScreenDNSBLListText()); }

void SmtpConf::AddGreylistRule(const std::string& first, const std::string& second,
                               const std::string& third) {
  AddGreylistRules({GreylistRule(first, second, third)});
}

void SmtpConf::AddGreylistRules(const std::list<GreylistRule>& rules) {
  AppendNew(greylist_rules_, rules, &GreylistRule::second);
}

void SmtpConf::ClearGreylistRule() { greylist_rules_.clear(); }

int SmtpConf::LoadGreylistRuleList() {
  greylist_rules_.clear();
  const auto records = ReadRecords(kGreylistKey, 3);
  if (!records) return -1;
  for (const auto& pieces : *records) greylist_rules_.emplace_back(pieces[0], pieces[1], pieces[2]);
  return 0;
}

std::optional<std::string> SmtpConf::GreylistRuleListText() const {
  return RecordsText(kGreylistKey, greylist_rules_, [](const GreylistRule& rule) {
    return Texts{rule.first, rule.second, rule.third};
  });
}

int SmtpConf::SaveGreylistRuleList() { return SaveList(kGreylistKey, GreylistRuleListText()); }
