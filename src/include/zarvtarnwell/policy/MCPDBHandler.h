// The messages that content scanning has put into quarantine. Each node has records of its own.

#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class DBHandler;

// The fields have the names and the order of the columns.
struct MCPRecord {
  std::string message_id;
  std::string sender;
  std::string receivers;  // separated by blanks
  std::string dateNum;
  int64_t receivedTime = 0;
  std::string subject;
  std::string report;
  std::string path;
  int32_t score = 0;
  std::string actions;
  uint64_t mailSize = 0;
};

// The default of each condition means that there is none. A text is looked for as a part of its
// column: ASCII case is ignored, and "%" and "_" are wildcards. Bounds are inclusive.
struct MCPDBFilter {
  uint32_t offset = 0;
  uint32_t limit = 0;
  // "*", all column names in order with commas between them, or "count(*)".
  std::string columns = "*";
  std::string sender;
  std::string receivers;
  std::string subject;
  std::string actions;
  std::string report;
  // Looked for in sender, receivers, subject and report.
  std::string keyword;
  int64_t receivedTimeFrom = -1;
  int64_t receivedTimeTo = -1;
  int32_t scoreFrom = 0;
  int32_t scoreTo = 0;
  uint64_t mailSizeFrom = 0;
  uint64_t mailSizeTo = 0;
  // If true, the keyword is the only condition; if false, it is none.
  bool keywordMode = false;
  std::string orderColumn = "receivedTime";
  std::string orderDirection = "DESC";  // or ASC, in any case
};

// Results are 0, or -1 with a log line, unless said otherwise. A query that cannot even begin
// because the database is corrupt replaces it by an empty one, and then succeeds.
class MCPDBHandler {
 public:
  // Opens the database. If that fails, so does every operation.
  MCPDBHandler();
  ~MCPDBHandler();

  // 0 if the database was opened, else -1.
  int getErrCode() const { return error_; }
  // For a damaged database (see DBHandler) regenerates it and returns the result of that; else
  // `result`.
  int HandleDBError(DBHandler& db, int result);
  // Repairs a pending database error (0 if it could) or logs a pending failure (its number, 2 to
  // 4). With nothing pending, the error code becomes -1, and so does the result.
  int HandleError();

  // Adds all the records or none, with their addresses in UTF-8. A record may be added twice.
  int Insert(const std::vector<MCPRecord>& records);
  int Insert(const MCPRecord& record);
  // Deletes, all or none, every record with the message_id and path of one of these.
  int Delete(const std::vector<MCPRecord>& records);
  int Delete(const MCPRecord& record);

  // How many records meet the filter's conditions, or -1.
  int GetRecordNum(const MCPDBFilter& filter);
  // Appends one page of them. A column list or an order that is none of those above is refused.
  int Retrieve(const MCPDBFilter& filter, std::vector<MCPRecord>& records);

 private:
  enum ErrorKind { kDatabaseError = 1, kInsertError, kDeleteError, kRetrieveError };

  std::unique_ptr<DBHandler> db_;
  int error_ = -1;
};
