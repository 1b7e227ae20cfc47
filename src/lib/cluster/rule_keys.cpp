// The settings that hold rules: for the content scan and for the full-text search.

#include <zarvtarnwell/cluster/config_store.h>
#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/core/utils/text.h>
#include <zarvtarnwell/platform/os/json.h>
#include <zarvtarnwell/platform/os/user.h>
#include <zarvtarnwell/platform/package/setting_keys.h>
#include <zarvtarnwell/platform/package/utils.h>

#include <optional>
#include <vector>

using namespace zarvtarnwell;

namespace {

constexpr char kMCPRulesKey[] = "mcp_rules";

// Users or groups.
struct AccountKind {
  const char* noun;
  const char* allowed_key;
  const char* forbidden_key;
  std::optional<id_t> (*id_of)(const std::string& name);
  std::optional<std::string> (*name_of)(id_t id);
};

constexpr AccountKind kUsers = {
    "user",
    kFtsAllowedUserKey,
    kFtsForbiddenUserKey,
    [](const std::string& name) {
      ZARVUSER user;
      return ZARVUserGet(name, user) < 0 ? std::nullopt : std::optional(user.uid);
    },
    [](id_t id) {
      ZARVUSER user;
      return ZARVUserGetByUID(id, user) < 0 ? std::nullopt : std::optional(user.name);
    },
};

constexpr AccountKind kGroups = {
    "group",
    kFtsAllowedGroupKey,
    kFtsForbiddenGroupKey,
    [](const std::string& name) {
      ZARVGROUP group;
      return ZARVGroupGet(name, group) < 0 ? std::nullopt : std::optional(group.gid);
    },
    [](id_t id) {
      ZARVGROUP group;
      return ZARVGroupGetByGID(id, group) < 0 ? std::nullopt : std::optional(group.name);
    },
};

const AccountKind& KindOf(FTS_RULE_TYPE type) { return type == FTS_RULE_USER ? kUsers : kGroups; }

bool Store(const char* key, const std::string& text) {
  if (mailConfSet(key, text, true, 0) == 0) return true;
  MAILLOG_ERR("Failed to mailConfSet");
  return false;
}

bool Fetch(const char* key, std::string& text) {
  if (mailConfGet(key, text) == 0) return true;
  MAILLOG_ERR("Failed to mailConfGet");
  return false;
}

int ftsRuleListGet(const AccountKind& kind, const char* key, std::vector<std::string>& out,
                   bool names) {
  std::string text;
  if (!Fetch(key, text)) return -1;
  std::vector<std::string> ids;
  if (!text.empty() && !stringSplit(ids, text, ",", false, false)) {
    MAILLOG_ERR("Failed to split rules");
    return -1;
  }
  if (!names) {
    out = std::move(ids);
    return 0;
  }
  for (const std::string& id_text : ids) {
    // Not strtol, which would make root of an item that is no number.
    const std::optional<id_t> id = ParseNumber<id_t>(TrimSpace(id_text));
    if (const auto name = id ? kind.name_of(*id) : std::nullopt) {
      out.push_back(utils::ToLowerCase(*name));
    } else {
      MAILLOG_ERR("Failed to get %s '%s'", kind.noun, id_text.c_str());
    }
  }
  return 0;
}

}  // namespace

int SaveMCPRules(const Json::Value& rules) {
  return Store(kMCPRulesKey, CompactJson(rules)) ? 0 : -1;
}

int LoadMCPRules(Json::Value& rules) {
  std::string text;
  if (!Fetch(kMCPRulesKey, text)) return -1;
  const std::optional<Json::Value> stored = ParseJson(text);
  rules = stored && stored->isArray() ? *stored : Json::Value(Json::arrayValue);
  return 0;
}

int ftsRuleMapSet(FTS_RULE_TYPE type, const std::map<std::string, bool>& rules) {
  const AccountKind& kind = KindOf(type);
  std::vector<std::string> allowed;
  std::vector<std::string> forbidden;
  for (const auto& [name, allow] : rules) {
    if (const std::optional<id_t> id = kind.id_of(name)) {
      (allow ? allowed : forbidden).push_back(std::to_string(*id));
    } else {
      MAILLOG_ERR("Failed to get %s '%s'", kind.noun, name.c_str());
    }
  }
  const bool stored = Store(kind.allowed_key, StringJoin(allowed, ",")) &&
                      Store(kind.forbidden_key, StringJoin(forbidden, ","));
  return stored ? 0 : -1;
}

int ftsRuleMapGet(FTS_RULE_TYPE type, std::map<std::string, bool>& rules, bool names) {
  const AccountKind& kind = KindOf(type);
  std::vector<std::string> allowed;
  std::vector<std::string> forbidden;
  if (ftsRuleListGet(kind, kind.allowed_key, allowed, names) < 0 ||
      ftsRuleListGet(kind, kind.forbidden_key, forbidden, names) < 0) {
    MAILLOG_ERR("failed to get fts rule map key");
    return -1;
  }
  for (const std::string& account : allowed) rules[account] = true;
  for (const std::string& account : forbidden) rules[account] = false;
  return 0;
}
