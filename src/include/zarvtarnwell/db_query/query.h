// The rows of an SQLite database as typed records. provider.h hands out the databases.
//
//   auto users = db.Query<UserRecord>();
//   users.Replace(UserRecord(1026, "colour", "blue"));
//   for (const UserRecord& row : users.List(Condition::In("uid", {1026}))) ...
//
// Failures are thrown as LogException. A database and its queries serve one thread at a time.

#pragma once

#include <zarvtarnwell/core/exception.h>
#include <zarvtarnwell/core/utils/text.h>
#include <zarvtarnwell/platform/sdk/query_builder.h>

#include <soci/type-conversion-traits.h>

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace zarvtarnwell::utils {

// The items with `separator` between neighbours.
template <class Text>
std::string Join(const std::vector<Text>& items, const std::string& separator) {
  return StringJoin(items, separator.c_str());
}

}  // namespace zarvtarnwell::utils

namespace zarvtarnwell::db_query {

// A row of one table. A record type also derives from zarvdbquery::Insertable and Updatable, can be
// copied, and knows its table when default-constructed.
class Record {
 public:
  virtual ~Record() = default;
  // A record that is not valid is not stored.
  virtual bool IsValid() const { return true; }
  virtual std::string Table() const = 0;
  // Takes the fields from a fetched row.
  virtual void soci_FromBase(const soci::values& row) = 0;
  // Puts the fields into a row, under the names of their columns.
  virtual void soci_ToBase(soci::values& row, soci::indicator& indicator) const = 0;
};

namespace internal {

// The body of Query<T>::Replace.
void Replace(zarvdbquery::Session& session, const std::string& table,
             const std::vector<std::string>& fields, const Record& record);

}  // namespace internal

// The operations on the table of the record type T.
template <class T>
class Query {
 public:
  explicit Query(std::shared_ptr<zarvdbquery::Session> session)
      : session_(std::move(session)), table_(T().Table()) {}
  virtual ~Query() = default;

  // The rows that match. Given both a column and a direction they are ordered: ascending for
  // exactly "ASC", else descending. Throws kSelectQuery, or SOCI's error for a row that is no T.
  std::vector<T> List(const zarvdbquery::Condition& condition, const std::string& order_column = "",
                      const std::string& direction = "") const {
    using Order = zarvdbquery::SelectQuery::Order;
    zarvdbquery::SelectQuery select(*session_, table_);
    if (!order_column.empty() && !direction.empty()) {
      select.OrderBy(order_column, direction == "ASC" ? Order::kAscending : Order::kDescending);
    }
    select.Where(condition);
    select.ExecuteWithoutPreFetch();
    std::vector<T> records;
    while (select.Fetch()) records.emplace_back().soci_FromBase(select.Row());
    return records;
  }

  // Inserts a record, in place of any row that has the same unique columns. Throws kReplaceQuery.
  void Replace(const T& record) const {
    internal::Replace(*session_, table_, record.GetInsertFields(), record);
  }

  // Deletes the rows that match, if any. Throws kDeleteQuery.
  void Delete(const zarvdbquery::Condition& condition) const {
    zarvdbquery::DeleteQuery query(*session_, table_);
    query.Where(condition);
    if (!query.Execute()) throw LOG_EXCEPTION(kDeleteQuery, "table(" + table_ + ")");
  }

 private:
  std::shared_ptr<zarvdbquery::Session> session_;
  std::string table_;
};

// One database file and the steps that build its schema. Copies share the session.
class DBQuery {
 public:
  DBQuery(const std::string& path, std::shared_ptr<zarvdbquery::Session> session);
  virtual ~DBQuery() = default;

  // The lock file that is held around Create() and Upgrade().
  virtual std::string DbLockPath() const = 0;
  // A script that does at once what all the steps do; empty if there is none.
  virtual std::string LatestSchema() const { return ""; }
  // The steps, oldest first. Each runs in a transaction and returns whether it succeeded.
  virtual std::vector<std::function<bool()>> UpgradeFuncs() = 0;

  // Builds a new file from LatestSchema(), wholly or not at all. Throws kCreateDB.
  void Create();
  // Runs the steps that the file has not had yet; its user_version counts those it has. A step
  // that fails leaves no trace, and throws kUpgradeDB.
  void Upgrade();
  // Runs a script up to the first statement that fails. Throws kMultipleQuery.
  void ExecMultipleQuery(const std::string& sql);

  template <class T>
  db_query::Query<T> Query() const {
    return db_query::Query<T>(session_);
  }

 private:
  std::shared_ptr<zarvdbquery::Session> session_;
  std::string path_;
};

}  // namespace zarvtarnwell::db_query

// Lets SOCI fetch and bind any record.
template <class T>
struct soci::type_conversion<
    T, std::enable_if_t<std::is_base_of_v<zarvtarnwell::db_query::Record, T>>> {
  using base_type = values;

  static void from_base(const values& row, indicator, T& record) { record.soci_FromBase(row); }

  static void to_base(const T& record, values& row, indicator& state) {
    if (!record.IsValid()) throw soci_error("invalid record");
    record.soci_ToBase(row, state);
  }
};
