// Simple statements on one table of an SQLite file, over SOCI.
//
//   SelectQuery select(session, "user_prop");
//   select.Where(Condition::ConditionFactory("prop_key", "=", key) && Condition::In("uid", uids));
//   select.ExecuteWithoutPreFetch();
//   while (select.Fetch()) Use(select.Row());
//
// Values are always bound. The name of a table or column is made of letters, digits and "_"; any
// other, like an unknown operator, throws LogException (kInternal).

#pragma once

#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace soci {
class session;
class values;
}  // namespace soci

namespace zarvdbquery {

using Value = std::variant<long long, std::string>;

// One connection. It serves one thread at a time, and waits for the locks of others.
class Session {
 public:
  // Opens a file, creating it if it is missing. A failure is logged; ask Good().
  static Session SQLite(const std::string& path);

  Session(Session&&) noexcept;
  ~Session();

  // Whether the file was opened and is a database. Nothing else may be called otherwise.
  bool Good() const { return session_ != nullptr; }

  // For statements that the builder does not offer.
  soci::session& GetRawSession() { return *session_; }
  // Runs any number of statements, up to the first that fails. Throws soci::soci_error.
  void ExecuteScript(const std::string& sql);

 private:
  Session();

  std::unique_ptr<soci::session> session_;
};

// Which rows a statement is about.
class Condition {
 public:
  // Every row.
  static Condition Null() { return {}; }
  // `comparison` is one of =, !=, <, <=, >, >= and LIKE.
  static Condition ConditionFactory(const std::string& column, const std::string& comparison,
                                    Value value);
  // The list may be of any length; an empty one matches no row.
  static Condition In(const std::string& column, const std::vector<unsigned int>& ids);

  friend Condition operator&&(Condition first, const Condition& second);

 private:
  friend class TableQuery;

  // A piece of SQL around one bound value.
  struct Term {
    std::string before;
    Value value;
    std::string after;
  };
  std::vector<Term> terms_;
};

// What the statements share. The session must outlive them.
class TableQuery {
 public:
  // Without a condition a statement is about every row.
  void Where(const Condition& condition) { condition_ = condition; }

 protected:
  class Statement;

  TableQuery(Session& session, const std::string& table);
  ~TableQuery() = default;

  void AppendWhere(Statement& statement) const;
  // Adds the condition and runs the statement. A failure is logged.
  bool Change(Statement& statement) const;

  Session& session_;
  std::string table_;

 private:
  Condition condition_;
};

// Reads every column of the rows. A failure throws LogException (kSelectQuery).
class SelectQuery : public TableQuery {
 public:
  enum class Order { kAscending, kDescending };

  SelectQuery(Session& session, const std::string& table);
  ~SelectQuery();

  void OrderBy(const std::string& column, Order order);

  void ExecuteWithoutPreFetch();
  // After ExecuteWithoutPreFetch: steps to the next row. False after the last.
  bool Fetch();
  const soci::values& Row() const;

 private:
  std::string order_;
  std::unique_ptr<Statement> statement_;
};

class UpdateQuery : public TableQuery {
 public:
  UpdateQuery(Session& session, const std::string& table) : TableQuery(session, table) {}

  // Adds a column to set.
  void SetFactory(const std::string& column, Value value);
  // False, with a log line, on failure.
  bool Execute();

 private:
  std::vector<std::pair<std::string, Value>> columns_;
};

class DeleteQuery : public TableQuery {
 public:
  DeleteQuery(Session& session, const std::string& table) : TableQuery(session, table) {}

  // False, with a log line, on failure. Matching no row is none.
  bool Execute();
};

// A row that can be inserted.
class Insertable {
 public:
  // The names of its columns.
  virtual std::vector<std::string> GetInsertFields() const = 0;
  virtual ~Insertable() = default;
};

// A row that can be written over others.
class Updatable {
 public:
  // Adds its columns to `update`.
  virtual void BindUpdateField(UpdateQuery& update) const = 0;
  virtual ~Updatable() = default;
};

}  // namespace zarvdbquery
