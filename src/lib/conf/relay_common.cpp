#include "conf/relay_common.h"

#include <zarvtarnwell/platform/os/json.h>

#include <algorithm>

namespace zarvtarnwell::conf {

const Json::Value& StoredObject::Member(const char* name, Json::ValueType type) {
  const Json::Value& member = JsonMember(object_, name);
  if (member.isConvertibleTo(type)) return member;
  ok_ = false;
  return Json::Value::nullSingleton();
}

bool AddLines(PostfixTable& table, std::string_view text) {
  while (!text.empty()) {
    const std::string_view line = text.substr(0, text.find('\n'));
    if (!(line.empty() ? table.AddEmptyLine() : table.AddLine(line))) return false;
    text.remove_prefix(std::min(line.size() + 1, text.size()));
  }
  return true;
}

bool TableKeys::Claim(std::string& lines, size_t entry) {
  std::unordered_map<std::string, size_t> claimed;
  std::string kept;
  for (size_t begin = 0; begin < lines.size();) {
    const size_t end = std::min(lines.find('\n', begin), lines.size());
    const std::string_view line = std::string_view(lines).substr(begin, end - begin);
    const std::string_view with_break = std::string_view(lines).substr(begin, end + 1 - begin);
    begin = end + 1;
    if (line.empty()) {
      kept += with_break;
      continue;
    }
    const std::string_view key = line.substr(0, line.find(' '));
    const std::string folded = PostfixTable::FoldedKey(key);
    if (const auto earlier = entry_of_key_.find(folded); earlier != entry_of_key_.end()) {
      if (earlier->second == entry) continue;
      taken_ = key;
      return false;
    }
    if (claimed.try_emplace(folded, entry).second) kept += with_break;
  }
  entry_of_key_.merge(claimed);
  lines = std::move(kept);
  return true;
}

}  // namespace zarvtarnwell::conf
