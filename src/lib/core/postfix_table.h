// The one place that writes Postfix tables.
//
// To Postfix a line break starts an entry, white space ends a key, a line that begins with white
// space continues the one before, and "#" comments one out. An entry that would be read as anything
// but itself fails the whole table, and the previous table stays.
//
//   PostfixTable table(path);
//   for (const Quota& quota : quotas) table.Add(quota.sender, quota.limit);
//   if (!table.Commit() || table.Compile() != 0) return -1;

#pragma once

#include <zarvtarnwell/platform/os/file_replacer.h>

#include <string>
#include <string_view>

namespace zarvtarnwell {

inline constexpr char kPostmap[] = "/var/packages/Orvexa-Server/target/sbin/postmap";
inline constexpr char kPostalias[] = "/var/packages/Orvexa-Server/target/sbin/postalias";
// What either adds to a table's path for the compiled file.
inline constexpr char kCompiledTableSuffix[] = ".db";

class PostfixTable {
 public:
  explicit PostfixTable(const std::string& path, mode_t mode = 0644, const FileOwner& owner = {});

  // Whether Postfix reads `text` as one key: UTF-8, not empty, no white space, control character or
  // double quote, no "#" in front, and no backslash at the end, which would escape the separator.
  // Nor a colon at the end: Postfix takes such a line for one of an aliases file, and the key for
  // another one.
  static bool IsKey(std::string_view text);
  // What Postfix files `key` under. It folds the case of the keys of a table and the names of an
  // aliases file, and of two entries under one key it only ever finds the first. With SMTPUTF8 on,
  // as the package has it, Postfix folds UTF-8 case in full ("STRASSE", "Straße", "strasse" are
  // one key); so does this. A text that is not UTF-8 has its ASCII letters folded alone.
  static std::string FoldedKey(std::string_view key);

  // As with FileReplacer, the first failure sticks and sets errno (EINVAL for a refused entry).

  // Adds a key and its value, which is UTF-8, is not empty and holds no control character.
  bool Add(std::string_view key, std::string_view value, char separator = ' ');
  // Adds a line of a table with a syntax of its own (aliases, regexp). The caller answers for the
  // fields; this makes sure that it is one line, and no continuation or comment.
  bool AddLine(std::string_view line);
  // For the human reader; Postfix skips it.
  bool AddEmptyLine();

  // See FileReplacer.
  bool Finish();
  bool Commit();

  // Runs postmap, or postalias, on the committed table, and replaces the compiled file in one step
  // by one with the table's owner and no wider mode. Returns the exit status, or -1 if the program
  // did not start or its file could not be put in place. After a failure the old file stands.
  int Compile(const char* compiler = kPostmap) const;

  // For the caller's log line.
  const FileReplacer& file() const { return file_; }

 private:
  bool Accept(bool valid);

  std::string path_;
  FileReplacer file_;
  bool refused_ = false;
};

}  // namespace zarvtarnwell
