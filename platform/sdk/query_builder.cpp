#include <zarvtarnwell/platform/sdk/query_builder.h>

#include <zarvtarnwell/core/DBHandler.h>
#include <zarvtarnwell/core/exception.h>
#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/platform/os/random.h>

#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include <algorithm>
#include <deque>
#include <string_view>

namespace zarvdbquery {
namespace {

constexpr std::string_view kComparisons[] = {"=", "!=", "<", "<=", ">", ">=", "LIKE"};

// Names cannot be bound.
const std::string& CheckedName(const std::string& name) {
  const auto plain = [](char c) {
    return c == '_' || zarvtarnwell::kAlphanumerics.find(c) != std::string_view::npos;
  };
  if (name.empty() || !std::ranges::all_of(name, plain)) {
    throw LOG_EXCEPTION(kInternal, "illegal table or column name: " + name);
  }
  return name;
}

sqlite_api::sqlite3* Connection(soci::session& session) {
  return static_cast<soci::sqlite3_session_backend*>(session.get_backend())->conn_;
}

template <class Step>
auto Selecting(const std::string& table, Step step) {
  try {
    return step();
  } catch (const soci::soci_error& error) {
    throw LOG_EXCEPTION(kSelectQuery, "table(" + table + ")," + error.what());
  }
}

}  // namespace

Session::Session() = default;
Session::Session(Session&&) noexcept = default;
Session::~Session() = default;

Session Session::SQLite(const std::string& path) {
  Session result;
  try {
    // SOCI takes the path inside a list of options, which has no way to write a quote.
    if (path.empty() || path.find_first_of(std::string_view("\"\0", 2)) != std::string::npos) {
      throw soci::soci_error("illegal path");
    }
    result.session_ =
        std::make_unique<soci::session>(*soci::factory_sqlite3(), "db=\"" + path + "\"");
    sqlite_api::sqlite3_busy_timeout(Connection(*result.session_), DBHandler::kBusyTimeoutMs);
    // Opening reads nothing yet, and so succeeds on any file.
    result.ExecuteScript("SELECT count(*) FROM sqlite_master");
  } catch (const soci::soci_error& error) {
    MAILLOG_ERR("Failed to open database [%s]: %s", path.c_str(), error.what());
    result.session_.reset();
  }
  return result;
}

void Session::ExecuteScript(const std::string& sql) {
  sqlite_api::sqlite3* const connection = Connection(*session_);
  if (sqlite_api::sqlite3_exec(connection, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    throw soci::soci_error(sqlite_api::sqlite3_errmsg(connection));
  }
}

Condition Condition::ConditionFactory(const std::string& column, const std::string& comparison,
                                      Value value) {
  if (std::ranges::find(kComparisons, comparison) == std::end(kComparisons)) {
    throw LOG_EXCEPTION(kInternal, "illegal comparison: " + comparison);
  }
  Condition condition;
  condition.terms_.push_back({CheckedName(column) + " " + comparison + " ", std::move(value), ""});
  return condition;
}

// The ids travel as one JSON array, because SQLite limits the number of parameters.
Condition Condition::In(const std::string& column, const std::vector<unsigned int>& ids) {
  std::string list;
  for (const unsigned int id : ids) list.append(list.empty() ? "" : ",").append(std::to_string(id));
  Condition condition;
  condition.terms_.push_back(
      {CheckedName(column) + " IN (SELECT value FROM json_each(", "[" + list + "]", "))"});
  return condition;
}

Condition operator&&(Condition first, const Condition& second) {
  first.terms_.insert(first.terms_.end(), second.terms_.begin(), second.terms_.end());
  return first;
}

// SQL as it is being put together, and all that SOCI keeps references to while it runs.
class TableQuery::Statement {
 public:
  Statement(Session& session, std::string sql)
      : sql_(std::move(sql)), statement_(session.GetRawSession()) {}

  void Append(const std::string& sql) { sql_ += sql; }

  void AppendValue(const Value& value) {
    sql_ += ":v" + std::to_string(values_.size());
    std::visit([this](const auto& kept) { statement_.exchange(soci::use(kept)); },
               values_.emplace_back(value));
  }

  void Run() { Start(true); }

  void RunForRows() {
    statement_.exchange(soci::into(row_));
    Start(false);
  }

  bool Fetch() { return statement_.fetch(); }
  const soci::values& row() const { return row_; }

 private:
  void Start(bool step) {
    statement_.alloc();
    statement_.prepare(sql_);
    statement_.define_and_bind();
    statement_.execute(step);
  }

  std::string sql_;
  std::deque<Value> values_;
  soci::values row_;
  soci::statement statement_;
};

TableQuery::TableQuery(Session& session, const std::string& table)
    : session_(session), table_(CheckedName(table)) {}

void TableQuery::AppendWhere(Statement& statement) const {
  const char* keyword = " WHERE ";
  for (const Condition::Term& term : condition_.terms_) {
    statement.Append(keyword + term.before);
    statement.AppendValue(term.value);
    statement.Append(term.after);
    keyword = " AND ";
  }
}

bool TableQuery::Change(Statement& statement) const {
  try {
    AppendWhere(statement);
    statement.Run();
    return true;
  } catch (const soci::soci_error& error) {
    MAILLOG_ERR("Failed to change table [%s]: %s", table_.c_str(), error.what());
    return false;
  }
}

SelectQuery::SelectQuery(Session& session, const std::string& table) : TableQuery(session, table) {}

SelectQuery::~SelectQuery() = default;

void SelectQuery::OrderBy(const std::string& column, Order order) {
  order_ = " ORDER BY " + CheckedName(column) + (order == Order::kAscending ? " ASC" : " DESC");
}

void SelectQuery::ExecuteWithoutPreFetch() {
  statement_ = std::make_unique<Statement>(session_, "SELECT * FROM " + table_);
  AppendWhere(*statement_);
  statement_->Append(order_);
  Selecting(table_, [this] { statement_->RunForRows(); });
}

bool SelectQuery::Fetch() {
  return Selecting(table_, [this] { return statement_->Fetch(); });
}

const soci::values& SelectQuery::Row() const { return statement_->row(); }

void UpdateQuery::SetFactory(const std::string& column, Value value) {
  columns_.emplace_back(CheckedName(column), std::move(value));
}

bool UpdateQuery::Execute() {
  Statement statement(session_, "UPDATE " + table_);
  const char* separator = " SET ";
  for (const auto& [column, value] : columns_) {
    statement.Append(separator + column + " = ");
    statement.AppendValue(value);
    separator = ", ";
  }
  return Change(statement);
}

bool DeleteQuery::Execute() {
  Statement statement(session_, "DELETE FROM " + table_);
  return Change(statement);
}

}  // namespace zarvdbquery
