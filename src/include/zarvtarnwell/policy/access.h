// Access rules: senders, recipients and clients whose mail Postfix accepts, refuses or drops.

#pragma once

#include <zarvtarnwell/conf/settings_db.h>

#include <list>
#include <memory>
#include <string>

class DBHandler;

enum AccessStatus : int {
  kAccessNone = 0,
  kAccessOk = 1,
  kAccessReject = 2,
  kAccessDiscard = 3,
};

// A rule is identified by all its fields but `access`.
struct AccessInfo {
  std::string name;  // "*" stands for any text
  AccessStatus access = kAccessNone;
  Type type = Type::kSender;
  NameType name_type = NameType::kAccount;
};

struct Filter {
  int offset = 0;
  int limit = -1;  // negative: no limit
  // "all", "sender", "recipient" or "client". It counts only together with a keyword, and any other
  // word then matches nothing.
  std::string type = "all";
  // Looked for in the name. It ignores ASCII case, and "%" and "_" are wildcards in it.
  std::string keyword;
};

// The rules live in the settings database; nothing here sends that to other nodes or runs Postfix.
// Results are 0, or -1 with a log line, unless said otherwise. For one thread at a time.
//
// A query that cannot even begin because the database is corrupt fails, and replaces the whole
// settings database by an empty one, keeping the damaged file aside; in a cluster the empty one
// waits for another node's copy. A change never does. Each operation works on the file that is
// at the path when it begins, such as one that another node has sent since the last.
class Access {
 public:
  // The object of the process, which the first successful call makes; later paths are ignored. Null
  // if the database cannot be opened.
  static Access* getInstance(const std::string& db_path);

  // Opens nothing until dbInit.
  explicit Access(const std::string& db_path);
  ~Access();

  int dbInit();
  // Closes the database, after which queries find nothing and changes fail. Returns 0.
  int disconnectDB();

  // "ok" or "permit", "reject", "discard", in any case and between blanks; else kAccessNone.
  static AccessStatus StrToStatus(const char* word);
  // "OK", "REJECT", "DISCARD" or "UNKNOWN".
  static const char* StatusToStr(AccessStatus status);

  // For a damaged database (see DBHandler) regenerates it and returns the result of that; else
  // `result`.
  int HandleDBError(DBHandler& db, int result);

  // Appends the rules that a "SELECT *" on access_table yields. Returns 0 or an SQLite result.
  int queryAccessData(std::list<AccessInfo>& rules, const char* sql);
  // The statements that count and list what a filter matches; empty if its type is no known word.
  std::string getCountCmd(const Filter& filter);
  std::string getQueryCmd(const Filter& filter);

  // After a failure, which is logged, these give what they had read by then.

  // How many rules match, whatever the offset and limit.
  unsigned int getTotalAccessNum(const Filter& filter);
  std::list<AccessInfo> getAllAccessList(const Filter& filter);
  // One page of a direction's rules. `column` is "name_type", "name", "type" or "access", and
  // `direction` is ASC or DESC in any case.
  std::list<AccessInfo> LoadAccessList(Type type, int offset, int limit, const char* column,
                                       const char* direction);
  // The same, by name descending.
  std::list<AccessInfo> getAccessList(Type type, int offset, int limit);

  // Store or delete all the rules or none. A rule that exists gets the new action; one that is
  // missing is no failure to delete. A name must be UTF-8 and not empty, and hold no control
  // character: every other one Postfix matches as itself.
  int setAccess(const std::list<AccessInfo>& rules);
  int addAccess(Type type, NameType name_type, const std::string& name, AccessStatus status);
  int deleteAccess(const std::list<AccessInfo>& rules);

  // Stores the lines "name action" of a file with setAccess, and skips every other line. A name may
  // be in the form that exportAccess writes, an expression between slashes, which may hold blanks;
  // so whatever the export wrote imports as the same rules, but that an account's rule comes back
  // as the rule of its address in any domain. An expression that is not of that form (one with "|"
  // or "+" in it, say) is no name, and is logged and skipped. One with "@" is an address, any other
  // a domain. The file must be a regular file of at most 16 MiB; a line that holds a zero byte is
  // logged and skipped. A UTF-8 byte order mark at the start is no part of the first name.
  int importAccess(Type type, const std::string& path);
  // Writes a direction's rules as a Postfix regexp table, by name descending. Each expression
  // matches the text of its name, "*" standing for any text, and nothing else: every other
  // character that an expression would read is escaped. The expressions are not anchored. A name
  // that setAccess would refuse is logged and left out. After a failure the previous file still
  // stands.
  int exportAccess(Type type, const std::string& path);

 private:
  // Whether a name can be written as an expression that matches just what it says; logs if not.
  static bool AcceptName(const std::string& name);
  int ReadPage(std::list<AccessInfo>& rules, Type type, int offset, int limit,
               const std::string& column, const std::string& direction);

  static Access* _access;

  std::unique_ptr<DBHandler> db_;
};
