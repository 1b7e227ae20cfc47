// The black and white lists: storing, reading, importing and exporting them.

#include <zarvtarnwell/conf/spam.h>

#include <zarvtarnwell/conf/smtp.h>
#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/core/utils/text.h>
#include <zarvtarnwell/platform/os/file.h>
#include <zarvtarnwell/platform/os/file_replacer.h>
#include <zarvtarnwell/platform/os/json.h>

#include <strings.h>

#include <cerrno>
#include <cstring>

#include "cluster/pushed_database.h"

#include "core/sql_store.h"

using namespace zarvtarnwell;

namespace Spam {

const std::map<std::string, Type> typeMap = {
    {"from", Type::kSender}, {"to", Type::kRecipient}, {"client", Type::kClient}};

const std::map<std::string, NameType> nameTypeMap = {{"account", NameType::kAccount},
                                                     {"address", NameType::kAddress},
                                                     {"domain", NameType::kDomain}};

const std::map<std::string, BlackWhiteType> blackWhiteTypeMap = {
    {"blacklist", BlackWhiteType::kBlacklist},
    {"whitelist", BlackWhiteType::kWhitelist},
    {"known", BlackWhiteType::kKnown}};

namespace {

constexpr char kCount[] = "count(*)";

// The three levels of a list document, in the order in which it is walked.
constexpr const char* kListNames[] = {"blacklist", "whitelist"};
constexpr const char* kDirectionNames[] = {"from", "to"};
constexpr const char* kNameTypeNames[] = {"account", "address", "domain"};

template <class Visit>
void ForEachArray(Visit visit) {
  for (const char* list : kListNames) {
    for (const char* direction : kDirectionNames) {
      for (const char* name_type : kNameTypeNames) visit(list, direction, name_type);
    }
  }
}

// Empty for a value that has no name.
template <class Value>
const char* NameOf(const std::map<std::string, Value>& names, Value value) {
  for (const auto& [name, named] : names) {
    if (named == value) return name.c_str();
  }
  return "";
}

// Calls `visit` with every row of `sql`. Returns SQLite's result code.
template <class Visit>
int ForEachRow(DBHandler& db, const std::string& sql, Visit visit) {
  Statement rows(db, sql);
  while (rows.Next()) visit(rows);
  if (rows.prepared() && !rows.ok()) LogFailure(rows);
  return rows.code();
}

BlackWhite EntryOf(const Statement& row) {
  return {.name = row.Text(1),
          .blackwhite = static_cast<BlackWhiteType>(row.Int(3)),
          .type = static_cast<Type>(row.Int(2)),
          .nameType = static_cast<NameType>(row.Int(0))};
}

// Nothing if a member that the format knows has another type: its entries would be lost unseen.
std::optional<std::list<BlackWhite>> EntriesOf(const Json::Value& document) {
  std::list<BlackWhite> entries;
  bool valid = true;
  const auto level = [&](const Json::Value& parent, const char* name,
                         Json::ValueType type) -> const Json::Value& {
    const Json::Value& member = JsonMember(parent, name);
    valid &= member.empty() || member.type() == type;
    return member;
  };
  ForEachArray([&](const char* list, const char* direction, const char* name_type) {
    const Json::Value& directions = level(document, list, Json::objectValue);
    const Json::Value& name_types = level(directions, direction, Json::objectValue);
    BlackWhite entry{"", blackWhiteTypeMap.at(list), typeMap.at(direction),
                     nameTypeMap.at(name_type)};
    for (const Json::Value& name : level(name_types, name_type, Json::arrayValue)) {
      valid &= name.isConvertibleTo(Json::stringValue);
      if (!valid) return;
      entry.name = name.asString();
      entries.push_back(entry);
    }
  });
  if (!valid) return std::nullopt;
  return entries;
}

bool IsWord(const std::string& text, const char* word) {
  return strcasecmp(text.c_str(), word) == 0;
}

std::optional<BlackWhite> EntryOfOldLine(std::string& line, BlackWhiteType kind) {
  WLIBSZLIST words;
  if (ParseReadLine(line.data(), &words) < 0 || words.size() != 3) return std::nullopt;
  const bool from = IsWord(words[0], "from:");
  if (!from && !IsWord(words[0], "to:")) {
    MAILLOG_ERR("skip: %s", words[0].c_str());
    return std::nullopt;
  }
  if (!IsWord(words[2], "yes")) return std::nullopt;
  const bool address = words[1].find('@') != std::string::npos;
  return BlackWhite{words[1], kind, from ? Type::kSender : Type::kRecipient,
                    address ? NameType::kAddress : NameType::kDomain};
}

int Import(Spam& spam, const std::list<BlackWhite>& entries) {
  if (spam.addBlackWhiteList(entries) < 0) {
    MAILLOG_ERR("import list fail");
    return -1;
  }
  return 0;
}

}  // namespace

int Spam::addBlackWhite(const BlackWhite& entry) { return addBlackWhiteList({entry}); }

int Spam::addBlackWhiteList(const std::list<BlackWhite>& entries) {
  Batch batch(db_, ChangeCheck());
  for (const BlackWhite& entry : entries) {
    batch.Run(
        "insert or replace into blackwhite_table (name_type, name, type, blackwhite) "
        "values (?, ?, ?, ?);",
        entry.nameType, entry.name, entry.type, entry.blackwhite);
  }
  return batch.CommitOrLog("fail to insert info into blackwhite table");
}

int Spam::deleteBlackWhite(const BlackWhite& entry) { return deleteBlackWhiteList({entry}); }

int Spam::deleteBlackWhiteList(const std::list<BlackWhite>& entries) {
  Batch batch(db_, ChangeCheck());
  for (const BlackWhite& entry : entries) {
    batch.Run("delete from blackwhite_table where name_type=? AND name=? AND type=?;",
              entry.nameType, entry.name, entry.type);
  }
  return batch.CommitOrLog("fail to delete info into blackwhite table");
}

std::string Spam::composeQueryCmd(const BlackWhiteFilter& filter) {
  std::vector<std::string> conditions;
  const auto require = [&]<class Enum>(const char* column, Enum value) {
    if (value != Enum::kAny) {
      conditions.push_back(SqlFormat("%s=%d", column, static_cast<int>(value)));
    }
  };
  require("type", filter.type);
  require("name_type", filter.nameType);
  require("blackwhite", filter.blackwhite);
  if (!filter.keyword.empty()) {
    conditions.push_back(SqlFormat("name LIKE '%%%q%%'", filter.keyword.c_str()));
  }

  const bool count = filter.columns == kCount;
  std::string sql = SqlFormat("select %s from blackwhite_table ", count ? kCount : "*");
  if (!conditions.empty()) sql += "where " + StringJoin(conditions, " and ");
  if (!count) sql += SqlFormat(" limit %d offset %d", filter.limit, filter.offset);
  return sql + ';';
}

int Spam::queryBlackWhiteData(std::list<BlackWhite>& rows, const std::string& sql) {
  return ForEachRow(db_, sql, [&](const Statement& row) { rows.push_back(EntryOf(row)); });
}

std::list<BlackWhite> Spam::getBlackWhiteList(const BlackWhiteFilter& filter) {
  std::list<BlackWhite> entries;
  if (queryBlackWhiteData(entries, composeQueryCmd(filter)) != SQLITE_OK) {
    MAILLOG_ERR("query black white data fail");
  }
  return entries;
}

int Spam::countQueryData(const BlackWhiteFilter& filter) {
  BlackWhiteFilter counting = filter;
  counting.columns = kCount;
  int count = -1;
  ForEachRow(db_, composeQueryCmd(counting), [&](const Statement& row) { count = row.Int(0); });
  return count;
}

int Spam::importBlackWhite(const std::string& path) {
  const std::optional<std::string> text = ReadRegularFile(path, Links::kFollow);
  if (!text) {
    MAILLOG_ERR("open file %s fail", path.c_str());
    return -1;
  }
  const std::optional<Json::Value> document = ParseJson(*text);
  const auto entries = document ? EntriesOf(*document) : std::nullopt;
  if (!entries) {
    MAILLOG_ERR("file is not valid json format");
    return -1;
  }
  return Import(*this, *entries);
}

int Spam::importOldBlackWhite(BlackWhiteType kind, const std::string& path) {
  const std::optional<std::string> text = ReadRegularFile(path, Links::kFollow);
  if (!text) {
    MAILLOG_ERR("open file error, %s", strerror(errno));
    return -1;
  }
  std::list<BlackWhite> entries;
  for (std::string& line : WholeLines(*text, path, kParsedLineLength)) {
    if (auto entry = EntryOfOldLine(line, kind)) entries.push_back(std::move(*entry));
  }
  return Import(*this, entries);
}

int Spam::exportBlackWhite(Json::Value& document, bool regexps) {
  if (!document.isObject()) document = Json::objectValue;
  // Also the members that only odd entries go under: they may be left from an earlier export.
  for (const auto& [list, value] : blackWhiteTypeMap) document.removeMember(list);
  document.removeMember("");
  ForEachArray([&](const char* list, const char* direction, const char* name_type) {
    document[list][direction][name_type] = Json::arrayValue;
  });
  if (SmtpConf().LoadSettings() < 0) {
    MAILLOG_ERR("get domain name fail");
    return -1;
  }

  // One statement, so that a change meanwhile can neither hide an entry nor show it twice.
  const int result = ForEachRow(db_, composeQueryCmd({}), [&](const Statement& row) {
    const BlackWhite entry = EntryOf(row);
    const Type direction = entry.type == Type::kClient ? Type::kRecipient : entry.type;
    Json::Value& array = document[NameOf(blackWhiteTypeMap, entry.blackwhite)]
                                 [NameOf(typeMap, direction)][NameOf(nameTypeMap, entry.nameType)];
    if (array.isNull()) array = Json::arrayValue;
    if (!regexps) {
      array.append(entry.name);
      return;
    }
    for (const std::string& spelling : ExtendPunycodeOrUTF8Strings({entry.name})) {
      for (const std::string& regexp : ConvertPatternToRegexps(spelling)) array.append(regexp);
    }
  });
  if (result != SQLITE_OK) {
    MAILLOG_ERR("query black white data fail");
    return -1;
  }
  return 0;
}

int Spam::exportBlackWhite(const std::string& path) {
  Json::Value document;
  if (exportBlackWhite(document, /*regexps=*/false) < 0) {
    MAILLOG_ERR("cannot export blacklist & whitelist");
    return -1;
  }
  // A caller may have made the file beforehand, to say who can read it.
  const auto [mode, owner] = PermissionsOfSuccessor(path);
  if (IsSpecialFile(path) || !ReplaceFile(path, StyledJson(document), mode, owner)) {
    MAILLOG_ERR("open file %s fail", path.c_str());
    return -1;
  }
  return 0;
}

}  // namespace Spam
