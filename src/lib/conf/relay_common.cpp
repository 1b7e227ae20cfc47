#include "conf/relay_common.h"

#include <zarvtarnwell/platform/os/json.h>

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

}  // namespace zarvtarnwell::conf
