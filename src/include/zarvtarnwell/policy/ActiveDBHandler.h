// The users and groups that are active for the mail service. Each node has a list of its own.

#pragma once

#include <memory>
#include <string>
#include <vector>

class DBHandler;

namespace zarvtarnwell {

inline constexpr char kActiveListDb[] = "/var/packages/Orvexa-Server/etc/active_list.db";

}  // namespace zarvtarnwell

// A record is identified by its ugid and type.
struct ActiveRecord {
  std::string ugid;  // the uid or gid, in decimal
  std::string name;
  std::string type;    // "user" or "group"
  std::string active;  // the caller's own text
};

struct ActiveDBFilter {
  int offset = 0;
  int limit = -1;  // no limit
  // If false, the name is looked for as a part: ASCII case is ignored, "%" and "_" are wildcards.
  bool exactName = false;
  // "*", "ugid, name, type, active" or "count(*)". Anything else is refused.
  std::string columns = "*";
  // An empty text is no condition.
  std::string type;
  std::string name;
  std::string active;
};

// Results are 0, or -1 with a log line, unless said otherwise. A query that cannot even begin
// because the database is corrupt replaces it by an empty one, and then succeeds.
class ActiveDBHandler {
 public:
  // Opens the database. If that fails, so does every operation.
  ActiveDBHandler();
  ~ActiveDBHandler();

  // For a damaged database (see DBHandler) regenerates it and returns the result of that; else
  // `result`.
  int HandleDBError(DBHandler& db, int result);
  // Repairs a pending database error. Returns 0 if there was one and it is repaired, else -1.
  int HandleError();

  // How many records meet the filter's conditions, or -1.
  int GetRecordNum(const ActiveDBFilter& filter);
  // Appends one page of them.
  int Retrieve(const ActiveDBFilter& filter, std::vector<ActiveRecord>& records);

  // Changes are stored together or not at all. The ugid is looked up by name and type, never taken
  // from the record. A record of an unknown type is logged and skipped. If the name service gives
  // no answer, nothing is changed.

  // Stores or replaces records. An unknown account is logged and skipped.
  int Insert(const std::vector<ActiveRecord>& records);
  int Insert(const ActiveRecord& record);
  // The record of an account that no longer exists is found by its name.
  int Delete(const std::vector<ActiveRecord>& records);
  int Delete(const ActiveRecord& record);

  // Gives each record the name that its ugid has now. Records of accounts that are gone stay as
  // they are; if the name service fails, all do.
  int RefreshUserGroupName();

 private:
  enum Status { kNotConnected = -1, kConnected = 0, kDatabaseError = 1 };

  std::unique_ptr<DBHandler> db_;
  Status status_ = kNotConnected;
};
