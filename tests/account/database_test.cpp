/*
 * Runs the account database on real SQLite files and checks the outcome through its own queries
 * and through plain SQL. The first two tests cover rows and the error codes of failed statements.
 * The others cover opening: a new file gets the latest schema, an older one just the steps that
 * its user_version lacks, and a failed attempt must change nothing. What a test puts at the path
 * before it calls Get decides which of these happens.
 */
#include <soci/error.h>
#include <zarvtarnwell/account/account_db.h>
#include <zarvtarnwell/db_query/provider.h>

#include "account/fixture.h"

namespace {

using namespace sandbox;
using namespace testing;
using namespace zarvtarnwell;
using namespace zarvtarnwell::account;
using db_query::provider::Get;
using zarvdbquery::Condition;

template <class Row>
std::vector<std::string> Texts(const std::vector<Row>& rows) {
  std::vector<std::string> texts;
  for (const Row& row : rows) {
    texts.push_back(std::to_string(row.id) + " " + row.prop_key + "=" + row.prop_val);
  }
  return texts;
}

TEST(Database, RowsAreReplacedListedUpdatedAndDeleted) {
  const AccountDB db = Get<AccountDB>(kAccountDBPath);
  const auto users = db.Query<UserRecord>();
  // A quote, a bind parameter's name and a comment mark must be stored and matched as mere text.
  const std::string hostile = "x' OR :v0 --";
  // The last row has the id and key of the first and replaces it, so three rows remain. 4294967295
  // is the largest id that 32 bits hold.
  for (const UserRecord& row : {UserRecord(2, "a", "old"), UserRecord(4294967295, "a", ""),
                                UserRecord(1, hostile, hostile), UserRecord(2, "a", "new")}) {
    users.Replace(row);
  }
  db.Query<GroupRecord>().Replace({2, "a", "group"});

  EXPECT_EQ(OwnerOf(kAccountDBPath), "Orvexa-Server:Orvexa-Server");
  EXPECT_EQ(Sql(kAccountDBPath, "PRAGMA user_version; SELECT * FROM group_prop"), "1\n2|a|group");
  const Condition a = Condition::ConditionFactory("prop_key", "=", "a");
  EXPECT_THAT(Texts(users.List(a, "uid", "ASC")), ElementsAre("2 a=new", "4294967295 a="));
  // Only "ASC" in capitals sorts upwards; "asc" gives the descending order.
  EXPECT_THAT(Texts(users.List(a, "uid", "asc")), ElementsAre("4294967295 a=", "2 a=new"));
  EXPECT_THAT(Texts(users.List(Condition::ConditionFactory("prop_key", "=", hostile))),
              ElementsAre("1 " + hostile + "=" + hostile));
  // A sort column that is more than a name is refused; the queries below still find the table.
  EXPECT_THAT([&] { users.List(a, "uid; DROP TABLE user_prop", "ASC"); },
              ThrowsCode(ErrorCode::kInternal));

  zarvdbquery::Session session = zarvdbquery::Session::SQLite(kAccountDBPath);
  zarvdbquery::UpdateQuery update(session, "user_prop");
  // The update changes the id as well, so row 1 becomes row 3.
  UserRecord(3, "b", "moved").BindUpdateField(update);
  update.Where(Condition::In("uid", {1}));
  ASSERT_TRUE(update.Execute());

  // An empty list must match no row. If it matched all, the rows expected at the end would be
  // gone.
  users.Delete(Condition::In("uid", {}));
  // The id to delete comes last, so it goes only if the whole list is used. Row 3 is in the list
  // too, but its key is "b", and the condition `a` protects it.
  std::vector<unsigned int> more_than_sqlite_binds(300'000, 3);
  more_than_sqlite_binds.push_back(2);
  users.Delete(a && Condition::In("uid", more_than_sqlite_binds));
  EXPECT_THAT(Texts(users.List(Condition::Null())),
              UnorderedElementsAre("3 b=moved", "4294967295 a="));
}

TEST(Database, BadRowsAndFailedStatementsThrow) {
  const auto users = Get<AccountDB>(kAccountDBPath).Query<UserRecord>();
  // Plain SQL can store what a UserRecord cannot hold: a NULL value and ids one above and one
  // below the 32-bit range. NULL reads as an empty text, while the ids throw instead of wrapping
  // around.
  Sql(kAccountDBPath,
      "INSERT INTO user_prop VALUES (1, 'null', NULL), (4294967296, 'big', ''), (-1, 'low', '')");
  const auto list = [&](const char* key) {
    return users.List(Condition::ConditionFactory("prop_key", "=", key));
  };
  EXPECT_THAT(Texts(list("null")), ElementsAre("1 null="));
  EXPECT_THROW(list("big"), soci::soci_error);
  EXPECT_THROW(list("low"), soci::soci_error);

  Sql(kAccountDBPath, "DROP TABLE user_prop");
  EXPECT_THAT([&] { list("null"); }, ThrowsCode(ErrorCode::kSelectQuery));
  EXPECT_THAT([&] { users.Replace({}); },
              ThrowsCode(ErrorCode::kReplaceQuery, "table(user_prop),"));
  EXPECT_THAT([&] { users.Delete(Condition::Null()); },
              ThrowsCode(ErrorCode::kDeleteQuery, "table(user_prop)"));
}

TEST(Database, FailedOpenOrStepLeavesNoTraceAndIsTriedAgain) {
  const auto open = [] { return Get<AccountDB>(kAccountDBPath); };
  // These bytes are no SQLite header, so the session itself fails.
  WriteFile(kAccountDBPath, std::string(4096, 'x'));
  EXPECT_THAT(open, ThrowsCode(ErrorCode::kBadDBSession, kAccountDBPath));

  // The step gets as far as the second table.
  Remove(kAccountDBPath);
  Sql(kAccountDBPath, "CREATE TABLE group_prop (x)");
  MustRun({"chown", "Orvexa-Server", kAccountDBPath});
  EXPECT_THAT(open, ThrowsCode(ErrorCode::kUpgradeDB));
  // The second attempt fails in the same way, so the first was not remembered as done.
  EXPECT_THAT(open, ThrowsCode(ErrorCode::kUpgradeDB));
  // user_prop is absent and the version still 0: the table made before the failure was rolled
  // back.
  EXPECT_EQ(Sql(kAccountDBPath, "PRAGMA user_version; SELECT name FROM sqlite_master"),
            "0\ngroup_prop");

  Sql(kAccountDBPath, "DROP TABLE group_prop");
  open().Query<UserRecord>().Replace({1, "a", "b"});
  EXPECT_EQ(Sql(kAccountDBPath, "SELECT * FROM user_prop"), "1|a|b");
}

// Its rows tell how a file was built.
class TwoStepDB : public db_query::DBQuery {
 public:
  using DBQuery::DBQuery;

  std::string DbLockPath() const override { return "/tmp/two_step.lock"; }
  std::string LatestSchema() const override {
    return "CREATE TABLE log (what); INSERT INTO log VALUES ('latest')";
  }
  // Each step raises the version by one, so the second is the one that a file of version 1 lacks.
  std::vector<std::function<bool()>> UpgradeFuncs() override {
    return {[this] { return ExecMultipleQuery("CREATE TABLE log (what)"), true; },
            [this] { return ExecMultipleQuery("INSERT INTO log VALUES ('second')"), true; }};
  }
};

TEST(Database, NewFileIsBuiltOnceAndOldOneGetsOnlyTheMissingSteps) {
  // The blank and the equals sign check that the path is taken whole.
  constexpr char kNew[] = "/tmp/a new=file.db";
  std::vector<Job<>> racers;
  // Four jobs open the same new file at once. A single row in the log shows that just one of them
  // built it.
  for (int i = 0; i < 4; ++i) racers.emplace_back([&] { Get<TwoStepDB>(kNew); });
  for (Job<>& racer : racers) racer.Wait();
  EXPECT_EQ(Sql(kNew, "PRAGMA user_version; SELECT count(*) FROM log"), "2\n1");

  Get<TwoStepDB>("/tmp/alone.db");
  EXPECT_EQ(Sql("/tmp/alone.db", "PRAGMA user_version; SELECT * FROM log"), "2\nlatest");

  // The table exists already, so running the first step again would fail.
  Sql("/tmp/old.db", "CREATE TABLE log (what); PRAGMA user_version = 1");
  MustRun({"chown", "Orvexa-Server", "/tmp/old.db"});
  Get<TwoStepDB>("/tmp/old.db");
  EXPECT_EQ(Sql("/tmp/old.db", "PRAGMA user_version; SELECT * FROM log"), "2\nsecond");
}

}  // namespace
