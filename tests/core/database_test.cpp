/*
 * These tests check how a database handler creates, follows, repairs and vouches for one SQLite
 * file while other processes use or replace it. The fixture's handler gets a path and a creation
 * script whose "seed" row marks a freshly made database, and Names() reads the result through a
 * separate sqlite3 process, so it shows committed data. Statement and Transaction work on a
 * handler's connection, and a transaction that is not committed is undone when it goes out of
 * scope. Several tests rename another file over the path, because a connection that is already
 * open would go on using the old one.
 */
#include <zarvtarnwell/core/DBHandler.h>

#include <gmock/gmock.h>
#include <syslog.h>

#include <algorithm>
#include <list>
#include <string>
#include <vector>

#include "core/sql_store.h"
#include "core/statement.h"
#include "support/sandbox.h"

namespace {

using namespace sandbox;
using namespace zarvtarnwell;
using testing::ElementsAre;
using testing::IsEmpty;

class Database : public testing::Test {
 protected:
  static constexpr char kPath[] = "/srv/db/t.db";
  static constexpr char kScript[] =
      "create table t(name TEXT UNIQUE, n INTEGER); insert into t(name) values ('seed');";

  // Members are constructed before this body runs, so the handler exists before its directory
  // does. Constructing it must not touch the file; that is left to connect().
  Database() { MakeDirectory("/srv/db"); }
  // The statement asks for no order, yet the lists expected below are alphabetical rather than in
  // order of insertion.
  static std::string Names() {
    return MustRun({"sqlite3", kPath, "select group_concat(name) from t"});
  }
  static std::string Insert(const std::string& name) {
    return "insert into t(name) values ('" + name + "')";
  }

  // As a push from another node does.
  static void ReplaceWith(const std::string& name) {
    // Built under another name and then renamed, the file appears complete and is a different file
    // to anyone who holds the old one. It contains "seed" as well as the given name.
    MustRun({"sqlite3", "/srv/db/arriving", kScript + Insert(name)});
    MustRun({"mv", "/srv/db/arriving", kPath});
  }

  DBHandler db{kPath, kScript};
};

TEST_F(Database, MissingFileIsCreatedForThePackageUser) {
  // Before the first connection the code is -1, which is no SQLite result.
  EXPECT_EQ(db.getErrCode(), -1);
  ASSERT_EQ(db.connect(), 0);
  EXPECT_TRUE(Logged(LOG_CRIT, "/srv/db/t.db isn't exist, create DB"));
  EXPECT_EQ(OwnerOf(kPath), "Orvexa-Server:Orvexa-Server");
  EXPECT_EQ(ModeOf(kPath), 0644);
  EXPECT_EQ(Names(), "seed");
}

TEST_F(Database, FailedCreationLeavesNoFile) {
  // Whatever goes wrong, the directory must end up empty: a half-made file left there would be
  // taken for a finished database by the next connect().
  const auto expect_failure = [](DBHandler&& failing) {
    EXPECT_GT(failing.connect(), 0);
    EXPECT_FALSE(failing.isConnect());
    EXPECT_THAT(ListDirectory("/srv/db"), IsEmpty());
  };
  // The first statement of this script succeeds, so the failure comes when a table has already
  // been made.
  expect_failure({kPath, "create table t(a); nonsense"});
  expect_failure({"/srv/db", kScript});
  {
    const FullDisk full("/srv/db");
    expect_failure({kPath, kScript});
  }
  // Without its account the package user cannot be made the owner of the file, and that alone has
  // to fail the creation.
  MustShell("sed -i /^Orvexa-Server:/d /etc/passwd");
  expect_failure({kPath, kScript});
}

TEST_F(Database, ProcessesThatCreateAtOnceShareOneDatabase) {
  for (int round = 0; round < 10; ++round) {
    Remove(kPath);
    std::list<Job<int>> writers;
    for (int i = 0; i < 4; ++i) {
      writers.emplace_back([&] { return db.connect() + db.ExecCmd(Insert(std::to_string(i))); });
    }
    for (auto& writer : writers) EXPECT_EQ(writer.Wait(), 0);
    // The seed and one row from each of the four writers make 5. A file created twice would have
    // lost the rows written into the first one.
    ASSERT_EQ(db.GetTableDataCount("t"), 5);
  }
}

TEST_F(Database, ListStopsAtTheFirstFailureAndATransactionUndoesIt) {
  ASSERT_EQ(db.connect(), 0);
  const SQLCmd statements = {Insert("a"), Insert("seed"), Insert("b")};
  // "seed" breaks the UNIQUE rule. In a transaction the "a" before it is undone too; without one,
  // as in the next call, "a" stays and "b" is not reached.
  EXPECT_EQ(db.exeCmds(statements, true), SQLITE_CONSTRAINT);
  EXPECT_FALSE(db.isInTran());
  EXPECT_EQ(Names(), "seed");
  EXPECT_EQ(db.ExecCmdList({statements.begin(), statements.end()}, false), SQLITE_CONSTRAINT);
  EXPECT_EQ(Names(), "a,seed");
  // An empty list without a transaction reports the code left by the failure above; with a
  // transaction the result is 0.
  EXPECT_EQ(db.exeCmds({}, false), SQLITE_CONSTRAINT);
  EXPECT_EQ(db.exeCmds({}, true), 0);
}

TEST_F(Database, DisconnectCommitsOrSaysThatItCouldNot) {
  ASSERT_EQ(db.connect() + db.beginTransaction() + db.ExecCmd(Insert("a")), 0);
  EXPECT_EQ(db.disconnect(), 0);

  DBHandler reader(kPath, kScript);
  // Without a timeout of 0, the commit further down could wait for the reader instead of failing
  // at once.
  ASSERT_EQ(reader.connect() + db.connect() + db.setBusyTimeout(0), 0);
  Statement reading(reader, "select * from t");
  // Having fetched one row and not finished, the reader keeps its shared lock, which blocks the
  // commit made by disconnect(). The row "b" is then lost, and SQLITE_BUSY is the one sign of it.
  ASSERT_TRUE(reading.Next());
  ASSERT_EQ(db.beginTransaction() + db.ExecCmd(Insert("b")), 0);
  EXPECT_EQ(db.disconnect(), SQLITE_BUSY);
  EXPECT_EQ(Names(), "a,seed");
}

// The names under which damaged files have been kept, oldest first.
std::vector<std::string> Kept() {
  std::vector<std::string> kept;
  for (const std::string& name : ListDirectory("/srv/db")) {
    if (name.starts_with("t.db.damaged-")) kept.push_back("/srv/db/" + name);
  }
  // Shorter names sort first, so that a suffix ending in 9 comes before one ending in 10, which
  // plain text order would reverse.
  std::ranges::sort(kept, [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  return kept;
}

TEST_F(Database, RegenerationMendsADamagedFileAndOutlivesItsStatements) {
  ASSERT_EQ(db.connect() + db.ExecCmd(Insert("a")) + db.disconnect(), 0);
  // Bytes 4096 to 12287 are overwritten and the first page stays whole. So connect() still
  // succeeds, and the damage shows when the rows are read.
  WriteFile(kPath, ReadFile(kPath).replace(4096, 8192, 8192, '\xff'));
  const std::string damaged = ReadFile(kPath);
  ASSERT_EQ(db.connect(), 0);
  Statement rows(db, "select name from t");
  EXPECT_EQ(rows.Run(), SQLITE_CORRUPT);

  Statement pending(db, "select 1");
  ASSERT_EQ(db.regenDB(), 0);
  // Regeneration closes the connection under a prepared statement. Running it must then give an
  // error instead of using a connection that is gone.
  EXPECT_EQ(pending.Run(), SQLITE_MISUSE);
  EXPECT_TRUE(db.isConnect());
  EXPECT_EQ(Names(), "seed");
  EXPECT_FALSE(db.IsStandIn());
  ASSERT_THAT(Kept(), testing::SizeIs(1));
  EXPECT_EQ(ReadFile(Kept()[0]), damaged);
  EXPECT_TRUE(Logged("Kept the damaged database /srv/db/t.db as " + Kept()[0]));

  // Within the same second, and without a connection.
  EXPECT_EQ(db.disconnect() + db.regenDB(), 0);
  // Without a connection the file is moved aside and none is made in its place, unlike the
  // connected case above. The second kept file must also find a free name and not overwrite the
  // first.
  EXPECT_FALSE(Exists(kPath));
  ASSERT_THAT(Kept(), testing::SizeIs(2));
  EXPECT_EQ(ReadFile(Kept()[0]), damaged);
}

TEST_F(Database, StandInIsOneUntilAnotherFileTakesItsPlace) {
  ASSERT_EQ(db.connect(), 0);
  ASSERT_EQ(db.regenDB(DBHandler::Regeneration::kStandIn), 0);
  EXPECT_THAT(Kept(), testing::SizeIs(1));
  EXPECT_TRUE(db.IsStandIn());
  EXPECT_EQ(Names(), "seed");
  ReplaceWith("sent");
  // A new handler is asked, so the answer comes from the file and not from what db remembers.
  EXPECT_FALSE(DBHandler(kPath, kScript).IsStandIn());
  EXPECT_EQ(db.disconnect() + db.regenDB(DBHandler::Regeneration::kStandIn), 0);
  EXPECT_TRUE(Exists(kPath));
  EXPECT_TRUE(DBHandler(kPath, kScript).IsStandIn());
}

TEST_F(Database, RegenerationSparesAFileThatHasTakenTheDamagedOnesPlace) {
  ASSERT_EQ(db.connect(), 0);
  ReplaceWith("sent");
  // The handler still has the old file open, while the path now leads to a good one. Moving that
  // one aside would lose "sent".
  EXPECT_EQ(db.regenDB(), 0);
  EXPECT_EQ(db.ExecCmd(Insert("a")), 0);
  EXPECT_EQ(Names(), "a,seed,sent");
}

TEST_F(Database, CommitIntoAReplacedFileIsAFailure) {
  ASSERT_EQ(db.connect(), 0);
  Transaction overtaken(db);
  ASSERT_EQ(db.ExecCmd(Insert("lost")), 0);
  ReplaceWith("sent");
  // Inside a transaction statements stay with the file it began on, so this succeeds although the
  // path has moved on.
  EXPECT_EQ(Statement(db, Insert("lost too")).Run(), 0);
  // The rows would go into a file that no path leads to any more. Success here would hide the
  // loss, so the commit reports an error.
  EXPECT_EQ(overtaken.Commit(), SQLITE_READONLY);

  Transaction next(db);
  EXPECT_EQ(db.ExecCmd(Insert("a")) + next.Commit(), 0);
  EXPECT_EQ(Names(), "a,seed,sent");
}

TEST_F(Database, StatementsFollowAReplacedFileAsSoonAsItOpens) {
  ASSERT_EQ(db.connect(), 0);
  {
    Statement reading(db, "select name from t");
    ReplaceWith("sent");
    // The new file has two rows and the old one has one. A count of 1 shows that the unfinished
    // statement holds the whole handler on the old file.
    EXPECT_EQ(db.GetTableDataCount("t"), 1) << "a statement in use keeps its file";
    EXPECT_TRUE(reading.Next());
  }
  MustRun({"chmod", "600", kPath});
  {
    const AsPackageUser package_user;
    // The new file cannot be opened with these rights. The handler must say so, not fall back on
    // the old data.
    EXPECT_EQ(Statement(db, "select name from t").code(), SQLITE_CANTOPEN);
    EXPECT_EQ(Transaction(db).code(), SQLITE_CANTOPEN);
  }
  EXPECT_EQ(db.GetTableDataCount("t"), 2);
}

TEST_F(Database, QuestionsQuoteTheirNamesAndKeepTheConnectionState) {
  EXPECT_TRUE(db.IsTableExist("t"));
  // Pasted into the query unquoted, this name would make the condition true for every table.
  EXPECT_FALSE(db.IsTableExist("x' OR '1'='1"));
  // Pasted in as it is, "t, t" would join the table with itself and count 1. Taken as one name it
  // matches no table and gives 0.
  EXPECT_EQ(db.GetTableDataCount("t, t"), 0);
  // A question asked without a connection opens one and closes it again. After connect() the
  // connection must survive the questions.
  EXPECT_FALSE(db.isConnect());
  ASSERT_EQ(db.connect(), 0);
  EXPECT_TRUE(db.IsColumnExists("t", "NAME"));
  EXPECT_THAT(db.getColumnList("t"), ElementsAre("n", "name"));
  EXPECT_TRUE(db.isConnect());
}

TEST_F(Database, StatementBindsAnyValueAndATransactionNeedsItsCommit) {
  ASSERT_EQ(db.connect(), 0);
  const std::string text = "'; drop table t; -- %q" + std::string(5000, 'x');
  Statement insert(db, "insert into t values (?, ?)");
  // The first pass ends without a commit. Were its rows kept, the second pass would break the
  // UNIQUE rule on the same text.
  for (const bool commit : {false, true}) {
    Transaction transaction(db);
    EXPECT_EQ(insert.Bind("seed", 0).Run(), SQLITE_CONSTRAINT);
    // The statement is used again right after a failed run, and neither it nor the transaction may
    // be spoiled by that failure. The number needs more than 32 bits.
    EXPECT_EQ(insert.Bind(text, int64_t{1} << 40).Run(), 0);
    if (commit) {
      EXPECT_EQ(transaction.Commit(), 0);
    }
  }

  Statement rows(db, "select n, name from t order by n");
  ASSERT_TRUE(rows.Next());
  // The seed row has no n. SQLite sorts NULL first, and it reads as empty text.
  EXPECT_EQ(rows.Text(0), "");
  ASSERT_TRUE(rows.Next());
  EXPECT_EQ(rows.Int64(0), int64_t{1} << 40);
  EXPECT_EQ(rows.Text(1), text);
  // The first call returns false, so the second is made too: a finished statement must not start
  // over from its first row.
  EXPECT_FALSE(rows.Next() || rows.Next());
  EXPECT_TRUE(rows.ok());
}

// The check that every database which leaves a node passes, on a file and on the bytes read.
TEST_F(Database, OnlyASoundDatabaseIsSendable) {
  ASSERT_EQ(db.connect(), 0);
  ASSERT_EQ(db.disconnect(), 0);
  const std::string sound = ReadFile(kPath);
  const struct {
    const char* name;
    std::string content;
    int result;
  } cases[] = {
      {"sound", sound, SQLITE_OK},
      {"a page overwritten", std::string(sound).replace(4096, 4096, 4096, '\xff'), SQLITE_CORRUPT},
      {"cut to nothing", "", SQLITE_CORRUPT},
      {"no database", std::string(8192, 'x'), SQLITE_NOTADB},
  };
  for (const auto& file : cases) {
    SCOPED_TRACE(file.name);
    // The same content is judged twice, as bytes in memory and as a file, and both ways must
    // agree. SQLite itself accepts an empty file as an empty database, so that case needs a
    // refusal of its own.
    EXPECT_EQ(CheckSendableImage(file.content), file.result);
    WriteFile(kPath, file.content);
    EXPECT_EQ(CheckSendable(db), file.result);
    EXPECT_FALSE(db.isConnect());
  }
  Remove(kPath);
  // Unlike connect(), the check must not create a missing file.
  EXPECT_EQ(CheckSendable(db), SQLITE_CANTOPEN);
  EXPECT_FALSE(Exists(kPath));
  ASSERT_EQ(db.regenDB(DBHandler::Regeneration::kStandIn), 0);
  EXPECT_EQ(CheckSendable(db), kStandInRefused);
  EXPECT_EQ(CheckSendableImage(ReadFile(kPath)), kStandInRefused);
}

// A checked commit stores nothing in a file that is damaged anywhere, also where the change
// does not reach; an unchecked one does.
TEST_F(Database, CheckedCommitRefusesADamagedFile) {
  DBHandler two_tables(kPath,
                       std::string(kScript) + "create table u(x); insert into u values (1);");
  ASSERT_EQ(two_tables.connect(), 0);
  ASSERT_EQ(two_tables.disconnect(), 0);
  // The pages hold the schema, t, the index of its names, and u.
  WriteFile(kPath, ReadFile(kPath).replace(12288, 4096, 4096, '\xff'));
  // The damage starts at 3 * 4096 = 12288, the page of u. Connecting and inserting into t do not
  // read it, so nothing but a check of the whole file can notice.
  ASSERT_EQ(two_tables.connect(), 0);
  // The checked pass comes first: it must leave "seed" alone, and the unchecked one then stores
  // "changed", which could not be inserted a second time.
  for (const BeforeCommit check : {BeforeCommit::kWholeFileSound, BeforeCommit::kNothing}) {
    Transaction transaction(two_tables, check);
    ASSERT_EQ(transaction.code(), SQLITE_OK);
    ASSERT_EQ(Statement(two_tables, Insert("changed")).Run(), SQLITE_OK);
    if (check == BeforeCommit::kWholeFileSound) {
      EXPECT_EQ(transaction.Commit(), SQLITE_CORRUPT);
      EXPECT_EQ(two_tables.getErrCode(), SQLITE_CORRUPT);
      EXPECT_FALSE(two_tables.isInTran());
      EXPECT_EQ(Names(), "seed");
    } else {
      EXPECT_EQ(transaction.Commit(), SQLITE_OK);
      EXPECT_THAT(Names(), testing::HasSubstr("changed"));
    }
  }
}

}  // namespace
