// Grades the switches that matter to the server's security.

#pragma once

#include <list>
#include <string>

// A row of a check list. The list ends with a row whose `check` is null.
struct CheckItem {
  const char* key;
  // Graded when the key cannot be read.
  const char* default_value;
  // If not null, a key without which the row does not count: it must exist and not be "no".
  const char* depends_on;
  // Whether a value is safe.
  bool (*check)(const std::string& value);
};

bool isSettingYes(const std::string& value);

// Authentication, the spam and virus scans, and Postfix's checks of the client and the sender.
extern const CheckItem gCheckList[];

class Analyzer {
 public:
  struct Result {
    Result(const std::string& key, const std::string& grade) : key(key), grade(grade) {}

    std::string key;
    std::string grade;  // "good" or "warning"
  };

  Analyzer() = default;
  // Walks `list`, which must outlive the object. The name is not used.
  Analyzer(const std::string& /*name*/, const CheckItem* list) : list_(list) {}

  // Reads the store and appends one result for each row that counts, in order. Returns 0.
  int Analyze(std::list<Result>& results) const;

 private:
  const CheckItem* list_ = gCheckList;
};
