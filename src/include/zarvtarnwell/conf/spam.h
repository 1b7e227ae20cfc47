// The spam filter: its settings, its rules, and its black and white lists.

#pragma once

#include <zarvtarnwell/conf/settings_db.h>
#include <zarvtarnwell/core/DBHandler.h>

#include <json/value.h>

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace Spam {

// In a filter, -1 stands for any kind; known entries cannot be selected alone.
enum class BlackWhiteType : int32_t { kAny = -1, kKnown = -1, kBlacklist = 1, kWhitelist = 2 };

// The values by their names in documents and requests.
extern const std::map<std::string, Type> typeMap;          // "from", "to", "client"
extern const std::map<std::string, NameType> nameTypeMap;  // "account", "address", "domain"
// "blacklist", "whitelist", "known"
extern const std::map<std::string, BlackWhiteType> blackWhiteTypeMap;

// A list entry. Name, type and nameType together identify it, so it is on one list only.
struct BlackWhite {
  std::string name;  // "*" stands for any run of characters but "@"
  BlackWhiteType blackwhite = BlackWhiteType::kBlacklist;
  Type type = Type::kSender;
  NameType nameType = NameType::kAccount;
};

// As constructed, it selects every entry.
struct BlackWhiteFilter {
  int offset = 0;
  int limit = -1;  // none if negative
  Type type = Type::kAny;
  NameType nameType = NameType::kAny;
  BlackWhiteType blackwhite = BlackWhiteType::kAny;
  std::string columns = "*";  // "count(*)" for a count; any other text means whole rows
  std::string keyword = "";   // part of the name, as for SQL's LIKE
};

// An int result is 0, or -1 with a log line, unless said otherwise. Nothing here is locked against
// other threads.
class Spam {
 public:
  // The process's one object, loaded and connected; null, with a log line, if that failed, and the
  // next call tries again. Pass kSettingsDBPath. Once there is an object the path is ignored.
  static Spam* getInstance(const std::string& db_path);

  // Has the default settings. Reads and opens nothing.
  explicit Spam(const std::string& db_path);

  // Creates the rules directory and reads the settings; a key that cannot be read leaves its
  // setting as it is. Returns 0.
  int LoadConfig();
  // Connects to the settings database, creating it if it is missing.
  int dbInit();
  // From now on the list operations fail. Returns 0.
  int disconnectDB();

  // The settings. A setter changes this object only, until applySettings.

  bool isEnableSpamassassin() const { return enabled_; }
  void setEnableSpamassassin(bool on) { enabled_ = on; }
  bool isEnableRewrite() const { return rewrite_; }
  void setEnableRewrite(bool on) { rewrite_ = on; }
  std::string getRewriteSubject() const { return rewrite_subject_; }
  void setRewriteSubject(const std::string& subject) { rewrite_subject_ = subject; }
  float getRequiredScore() const { return required_score_; }
  void setRequiredScore(float score) { required_score_ = score; }
  // SpamAssassin's report_safe: spam is 0 only marked, 1 attached to a report, 2 attached as text.
  int getReportMachanism() const { return report_mechanism_; }
  void setReportMachanism(int mechanism) { report_mechanism_ = mechanism; }
  bool isUseAutoLearn() const { return auto_learn_; }
  void setUseAutoLearn(bool on) { auto_learn_ = on; }
  float getSpamLearnThreshold() const { return spam_threshold_; }
  void setSpamLearnThreshold(float score) { spam_threshold_ = score; }
  float getNonSpamLearnThreshold() const { return non_spam_threshold_; }
  void setNonSpamLearnThreshold(float score) { non_spam_threshold_ = score; }
  bool isUseAutoWhiteList() const { return auto_whitelist_; }
  void setUseAutoWhiteList(bool on) { auto_whitelist_ = on; }

  // Stores the settings, scores with two decimals, and has the filter's configuration rebuilt. If
  // only the second step fails, the settings stay stored.
  int applySettings();
  // Run the configuration generator with the caller's ids, and the daemon's script as root.
  // Each returns the exit status, or -1 if the program did not start.
  static int GenerateConfig();
  static int Service(const std::string& action);

  // The rules. A rule is a file in the rules directory and a state in the store; these three change
  // the state only, and only log a failure.
  static void enableRule(const std::string& name);
  static void disableRule(const std::string& name);
  static void deleteRule(const std::string& name);
  // The path of a rule's file; empty if there is none or `name` is no plain file name.
  static std::string GetImportRulePath(const std::string& name);
  // The names in the rules directory; none, with a log line, if it cannot be listed.
  static std::list<std::string> getSpamRuleFiles();
  // Every rule that has a state in the backend, by name, and whether it is on; none, with a log
  // line, if the backend cannot be read.
  static std::list<std::pair<std::string, bool>> getSpamRules();
  // Appends the names of those rules, or of the enabled ones.
  static int readRuleTree(std::list<std::string>& names, bool enabled_only);

  // The lists. A change is made whole or not at all. Adding an entry that exists moves it to the
  // given list; deleting ignores `blackwhite`, and an entry that does not exist.
  int addBlackWhite(const BlackWhite& entry);
  int addBlackWhiteList(const std::list<BlackWhite>& entries);
  int deleteBlackWhite(const BlackWhite& entry);
  int deleteBlackWhiteList(const std::list<BlackWhite>& entries);

  // The selected entries, in no promised order. A failure is logged and cuts the list short.
  std::list<BlackWhite> getBlackWhiteList(const BlackWhiteFilter& filter);
  // How many entries are selected, whatever the offset and the limit; or -1.
  int countQueryData(const BlackWhiteFilter& filter);
  // The SQL of a filter.
  static std::string composeQueryCmd(const BlackWhiteFilter& filter);
  // Appends the rows of such a statement. Returns SQLite's result code.
  int queryBlackWhiteData(std::list<BlackWhite>& rows, const std::string& sql);

  // A list document holds an array of names for each list, direction and kind of name:
  //
  //   {"blacklist": {"from": {"account": [], "address": ["a@example.org"], "domain": []},
  //                  "to": {...}},
  //    "whitelist": {...}}

  // Adds the entries of the document in a file, and removes none. Other members are ignored. A file
  // that holds anything but one JSON document (comments aside) fails, with nothing added. Both
  // imports take a regular file of at most 16 MiB, and fail on anything else.
  int importBlackWhite(const std::string& path);
  // Adds to one list the lines "From: pattern yes" and "To: pattern yes" of a file, in any case. A
  // line that holds a zero byte or more than 4,095 bytes is logged and skipped.
  int importOldBlackWhite(BlackWhiteType kind, const std::string& path);
  // Sets the two lists of `document`; a client entry goes under "to", a known one under a third
  // member "known". With `regexps`, each name stands there as the expressions of its spellings.
  int exportBlackWhite(Json::Value& document, bool regexps);
  // Writes the document of names to a file. A failure leaves an existing file as it was.
  int exportBlackWhite(const std::string& path);

  // Each text, followed by its punycode or UTF-8 spelling if it has another.
  static std::vector<std::string> ExtendPunycodeOrUTF8Strings(std::vector<std::string> texts);
  // The expression "/^...$/" for a pattern. Gmail ignores dots and "+tag" in a local part and has
  // two domains; a pattern that covers one of them gives the expression of the canonical address
  // first, and nothing else if it names the domain outright. A pattern whose expression is too
  // costly to try gives none and a log line.
  static std::vector<std::string> ConvertPatternToRegexps(std::string pattern);
  // An expression that matches the text of a pattern and nothing else, but for each "*", which
  // becomes "[^@]*": every other character that an expression reads as an operator is escaped.
  static std::string escapeAddressPattern(const std::string& pattern);

 private:
  static Spam* _spam;

  DBHandler db_;
  bool enabled_ = false;
  bool rewrite_ = false;
  std::string rewrite_subject_ = "*****SPAM*****";
  float required_score_ = 5.0f;
  int report_mechanism_ = 1;
  bool auto_learn_ = false;
  float spam_threshold_ = 12.0f;
  float non_spam_threshold_ = 0.1f;
  bool auto_whitelist_ = false;
};

}  // namespace Spam
