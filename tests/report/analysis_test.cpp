/*
 * Checks the rankings and name counts of AnalysisLog against SQLite databases filled with known
 * rows. The fixture stores the domain settings and lets a first query create the mail and the
 * security database, so tests can insert rows at once. The broadest test compares the answers with
 * CountByHand, which reaches them in plain C++ without SQL. Companion databases are made by
 * copying a working one, which takes over its tables and whatever rows it holds at that moment.
 * Later tests damage or replace files and look at the return value, the log and what is left on
 * disk.
 */
#include <zarvtarnwell/core/utils/text.h>
#include <zarvtarnwell/report/analysisLog.h>

#include <gmock/gmock.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

#include "conf/fixture.h"
#include "report/database.h"

namespace {

using namespace analysis_log;
using namespace sandbox;
using testing::FieldsAre;
using testing::UnorderedElementsAre;

const std::string kMailLog = kLogDir + "aggr_mail_log.db";
const std::string kMailCompanion = kLogDir + "aggr_mail_log_main.db";
const std::string kSecurityLog = kLogDir + "aggr_security_log.db";
const std::string kSecurityCompanion = kLogDir + "aggr_security_log_main.db";

using Counts = std::map<std::string, int>;

// One row of the mail log and one of the security log.
struct Event {
  int date;
  int status;
  std::string from, to, original_to, source;
};

// Gives the same events for the same seed in a given build, so a failed comparison can be
// repeated.
std::vector<Event> MakeEvents(int count, unsigned seed) {
  // Chosen for their edges: an apostrophe, a domain beyond ASCII, one that merely ends like
  // example.org, a name without '@' and an empty one.
  const std::vector<std::string> addresses = {"ann@example.org",
                                              "bob@example.org",
                                              "o'neil@bücher.example",
                                              "cy@extra.example",
                                              "dee@far.example",
                                              "eve@notexample.org",
                                              "postmaster",
                                              ""};
  std::mt19937 random(seed);
  // Uneven, so that there is a ranking.
  const auto pick = [&] { return addresses[std::min(random() % 8, random() % 10)]; };
  std::vector<Event> events;
  // The smaller of two remainders favours the front of the list: index 0 comes up in 17 of 80
  // cases, index 7 in 3 of 80. Dates run from 1000 to 1019 and statuses from 0 to 4.
  for (int i = 0; i < count; ++i) {
    events.push_back({int(1000 + random() % 20), int(random() % 5), pick(), pick(), pick(),
                      "192.0.2." + std::to_string(random() % 6)});
  }
  return events;
}

// Writes an event to both databases, whatever its status. Texts stand in double quotes, which
// SQLite reads as a string where no column has that name; o'neil thus needs no escaping, but a
// text must not hold a double quote itself.
void Fill(const std::vector<Event>& events, const std::string& mail, const std::string& security) {
  const auto quoted = [](const std::string& text) { return '"' + text + '"'; };
  std::string mails = "BEGIN;", incidents = "BEGIN;";
  for (const Event& e : events) {
    const std::string date = std::to_string(e.date);
    // An empty original recipient is stored as NULL while an empty sender stays '', so both
    // spellings of a missing name occur.
    mails += "INSERT INTO mail_log_table(date, status, mail_from, mail_to, ori_mail_to) VALUES(" +
             date + "," + std::to_string(e.status) + "," + quoted(e.from) + "," + quoted(e.to) +
             "," + (e.original_to.empty() ? "NULL" : quoted(e.original_to)) + ");\n";
    // Events that were not rejected go in as 'spam', so a ranking of rejections that ignored the
    // type would count too much.
    incidents += "INSERT INTO security_log_table(date, type, src) VALUES(" + date + "," +
                 (e.status == kMailRejected ? "'reject'," : "'spam',") + quoted(e.source) + ");\n";
  }
  Sql(mail, mails + "COMMIT;");
  Sql(security, incidents + "COMMIT;");
}

// The reference result: it goes through the events one by one and applies the filter without a
// database.
Counts CountByHand(const std::vector<Event>& events, const analysisFilter& filter) {
  // Must name the same domains as the settings stored in SetUp, with the punycode one in its
  // decoded form.
  const std::set<std::string> own_domains = {"example.org", "bücher.example", "extra.example"};
  // Without an '@', find gives npos and npos + 1 wraps to 0, so "postmaster" is its own domain.
  const auto domain = [](const std::string& text) { return text.substr(text.find('@') + 1); };
  Counts counts;
  for (const Event& e : events) {
    const std::string names[] = {e.from,       domain(e.from), e.to,
                                 domain(e.to), e.original_to,  domain(e.original_to)};
    // Kinds out of range fall back: -1 becomes 0, the sender, and 6 becomes 4, the original
    // recipient.
    const int kind = filter.nameKind > 5 ? 4 : std::max(filter.nameKind, 0);
    // Rejections are ranked by source address, whatever name kind is asked for.
    const std::string name = filter.status == kMailRejected ? e.source : names[kind];
    const auto in_name = [&](const std::string& word) { return name.find(word) != name.npos; };
    // Internal is no stored status but received mail whose sender has one of the own domains.
    const bool internal = e.status == kMailReceived && own_domains.contains(domain(e.from));
    // Both dates are inclusive and an end of 0 means no end. One matching keyword is enough, and
    // an empty list lets everything through.
    if ((filter.status == kMailInternal ? internal : e.status == filter.status) &&
        e.date >= filter.startTime && (filter.endTime == 0 || e.date <= filter.endTime) &&
        (filter.keywords.empty() || std::ranges::any_of(filter.keywords, in_name))) {
      // Keywords were compared with the empty name itself; "-" takes its place only here.
      ++counts[name.empty() ? "-" : name];
    }
  }
  return counts;
}

class Analysis : public testing::Test {
 protected:
  // Leaves two empty working databases.
  void SetUp() override {
    StoreEmptySmtpLists();
    MakeDirectory(kLogDir);
    // The trailing colon also hands the directory to that account's login group.
    MustRun({"chown", "Orvexa-Server:", kLogDir});
    // example.org is named twice and one setting is empty; the statement expected in
    // StatementTexts lists three domains without a repeat.
    Store("smtp_main_domain", "example.org");
    Store("virtual_multiple_domain", "1/example.org, 2/xn--bcher-kva.example");
    Store("additional_domain-1", "");
    Store("additional_domain-2", "extra.example");
    // Sent mail is read from the mail database and rejections from the security one, so these two
    // queries create both files. A failed ASSERT here keeps the test body from running.
    for (const MailStatus status : {kMailSent, kMailRejected}) {
      int count = -1;
      ASSERT_EQ(log_.getAnalysisNum(count, {.status = status}), 0);
      ASSERT_EQ(count, 0);
    }
  }

  // The filter must not cut the ranking to a page, because the whole of it is compared.
  void ExpectSameAsByHand(const std::vector<Event>& events, const analysisFilter& filter) {
    const Counts expected = CountByHand(events, filter);
    std::vector<AnalysisCount> ranking;
    ASSERT_EQ(log_.getAnalysis(ranking, filter), 0);
    Counts found;
    // emplace refuses a name seen before, which exposes a name listed once per database instead of
    // summed.
    for (const auto& [name, count] : ranking) EXPECT_TRUE(found.emplace(name, count).second);
    EXPECT_EQ(found, expected);
    // Just the counts have to fall; names with equal counts may come in either order.
    EXPECT_TRUE(std::ranges::is_sorted(ranking, std::greater(), &AnalysisCount::count));
    int names = -1;
    EXPECT_EQ(log_.getAnalysisNum(names, filter), 0);
    EXPECT_EQ(names, std::ssize(expected));
  }

  // The same object serves SetUp and the test body, so it has already queried both databases when
  // a test starts.
  AnalysisLog log_;
  std::vector<AnalysisCount> out_;
};

TEST_F(Analysis, RankingsOverBothDatabasesEqualThoseCountedByHand) {
  // Copied while still empty: after Fill, the copied events would count twice.
  MustRun({"cp", kMailLog, kMailCompanion});
  MustRun({"cp", kSecurityLog, kSecurityCompanion});
  std::vector<Event> events = MakeEvents(900, 1);
  Fill({events.begin(), events.begin() + 300}, kMailLog, kSecurityLog);
  Fill({events.begin() + 300, events.end()}, kMailCompanion, kSecurityCompanion);

  const AsPackageUser package_user;
  // Relies on the statuses being consecutive numbers.
  for (int status = kMailSent; status <= kMailInternal; ++status) {
    for (int kind = -1; kind <= 6; ++kind) {
      SCOPED_TRACE(testing::Message() << "status " << status << ", name kind " << kind);
      analysisFilter filter = {.status = MailStatus(status), .nameKind = kind};
      // Two empty results would agree without proving anything.
      ASSERT_FALSE(CountByHand(events, filter).empty());
      ExpectSameAsByHand(events, filter);
      // "2.3" finds sources such as 192.0.2.3. The apostrophes would end the SQL text early if
      // they were not doubled.
      filter.keywords = {"o'n", ".org", "2.3", "' OR '1'='1"};
      // -1 % 2 is -1, so kind -1 counts as odd and starts at 1005 too.
      filter.startTime = kind % 2 ? 1005 : 0;
      filter.endTime = 1012;
      ExpectSameAsByHand(events, filter);
    }
  }
}

TEST_F(Analysis, PagesAreAppended) {
  Sql(kMailLog,
      "INSERT INTO mail_log_table(status, mail_from) "
      "VALUES (0,'c'), (0,'b'), (0,'b'), (0,'a'), (0,'a'), (0,'a');");
  // The full ranking is a, b, c. Offset 2 yields c, and the second call adds a and b behind it
  // without clearing the vector.
  ASSERT_EQ(log_.getAnalysis(out_, {.offset = 2, .limit = 5}), 0);
  ASSERT_EQ(log_.getAnalysis(out_, {.offset = 0, .limit = 2}), 0);
  EXPECT_THAT(out_, testing::ElementsAre(FieldsAre("c", 1), FieldsAre("a", 3), FieldsAre("b", 2)));
  // Both calls returned 0, so this value does not by itself mean failure.
  EXPECT_EQ(log_.error(), AnalysisLog::kMailQuery);
}

// A ranking and its count agree, however the log spells "no name".
TEST_F(Analysis, NullAndEmptyNameAreOneName) {
  Sql(kMailLog,
      "INSERT INTO mail_log_table(status, mail_from, mail_to) VALUES "
      "(0, NULL, 'a@x'), (0, '', 'b@x'), (0, 'ann@example.org', NULL), (0, 'ann@example.org', "
      "'');");
  Sql(kSecurityLog,
      "INSERT INTO security_log_table(type, src) VALUES ('reject', NULL), ('reject', ''), "
      "('reject', '192.0.2.1');");
  const struct {
    analysisFilter filter;
    std::vector<AnalysisCount> ranking;
  } cases[] = {
      {{}, {{"-", 2}, {"ann@example.org", 2}}},
      {{.nameKind = kSenderDomain}, {{"-", 2}, {"example.org", 2}}},
      {{.nameKind = kRecipient}, {{"-", 2}, {"a@x", 1}, {"b@x", 1}}},
      {{.status = kMailRejected}, {{"-", 2}, {"192.0.2.1", 1}}},
  };
  for (const auto& [filter, ranking] : cases) {
    SCOPED_TRACE(testing::Message() << "status " << filter.status << ", kind " << filter.nameKind);
    std::vector<AnalysisCount> found;
    ASSERT_EQ(log_.getAnalysis(found, filter), 0);
    // Names with equal counts have no fixed order, hence the comparison as maps.
    std::map<std::string, int> by_name, expected;
    for (const auto& [name, count] : found)
      EXPECT_TRUE(by_name.emplace(name, count).second) << name;
    for (const auto& [name, count] : ranking) expected.emplace(name, count);
    EXPECT_EQ(by_name, expected);
    int names = -1;
    // COUNT(DISTINCT) skips NULL but GROUP BY gives it a group. Unless NULL is turned into ''
    // first, the sender ranking would have three names and the count would be 2.
    ASSERT_EQ(log_.getAnalysisNum(names, filter), 0);
    EXPECT_EQ(names, std::ssize(ranking));
  }
}

// SQLite refuses an expression of 1,000 levels or more, which a chain of alternatives would be.
TEST_F(Analysis, AnyNumberOfKeywordsAndDomainsIsAPlainList) {
  Sql(kMailLog,
      "INSERT INTO mail_log_table(status, mail_from) VALUES "
      "(1, 'ann@example.org'), (1, 'bob@d1999.example'), (1, 'cy@elsewhere.example');");
  std::vector<std::string> keywords, domains = {"extra.example"};
  // The entries that match come last, d1999.example and then "ann" and "bob", so a list cut short
  // would lose them.
  for (int i = 0; i < 2000; ++i) {
    keywords.push_back("k'" + std::to_string(i));
    domains.push_back("d" + std::to_string(i) + ".example");
  }
  keywords.push_back("ann");
  keywords.push_back("bob");
  Store("additional_domain-2", StringJoin(domains, ", "));

  for (const MailStatus status : {kMailReceived, kMailInternal}) {
    SCOPED_TRACE(status);
    std::vector<AnalysisCount> found;
    ASSERT_EQ(log_.getAnalysis(found, {.status = status, .keywords = keywords}), 0);
    EXPECT_THAT(found, UnorderedElementsAre(FieldsAre("ann@example.org", 1),
                                            FieldsAre("bob@d1999.example", 1)));
    int names = -1;
    ASSERT_EQ(log_.getAnalysisNum(names, {.status = status, .keywords = keywords}), 0);
    EXPECT_EQ(names, 2);
  }
  int internal = -1;
  ASSERT_EQ(log_.getAnalysisNum(internal, {.status = kMailInternal}), 0);
  EXPECT_EQ(internal, 2);
}

TEST_F(Analysis, StatementTexts) {
  // A new object has no database open and composes nothing; log_ can, thanks to the queries in
  // SetUp.
  EXPECT_EQ(AnalysisLog().composeCmd({}), "");
  EXPECT_EQ(
      log_.composeCmd({true, 0, 0, kMailInternal, {"a'b", "c"}, kSenderDomain, 0, 7}),
      "SELECT COUNT(DISTINCT name) from (SELECT IFNULL(SUBSTR(mail_from, instr(mail_from, "
      "\"@\") + 1), '') as name FROM main.mail_log_table WHERE status == 1 AND EXISTS "
      "(SELECT 1 FROM (VALUES ('%@example.org'), ('%@bücher.example'), ('%@extra.example')) "
      "WHERE mail_from LIKE column1) AND date <= 7 GROUP BY name HAVING EXISTS (SELECT 1 FROM "
      "(VALUES ('%a''b%'), ('%c%')) WHERE name LIKE column1));");

  MustRun({"cp", kMailLog, kMailCompanion});
  DBHandler db(kMailLog, "");
  // Returns the number of companions attached; this one becomes DB0.
  ASSERT_EQ(log_.attachLogDBs(&db, kMailReceived), 1);
  // Each database is grouped by itself and the outer query adds up. UNION ALL matters: with UNION,
  // a name counted 2 in both would lose one of the equal rows and total 2 instead of 4.
  EXPECT_EQ(log_.composeCmd({.limit = 10, .status = kMailReceived, .startTime = 1000}),
            "SELECT name, SUM(cnt) as totalCnt from (SELECT IFNULL(mail_from, '') as name, "
            "COUNT(*) AS cnt FROM DB0.mail_log_table WHERE status == 1 AND 1000 <= date GROUP BY "
            "name UNION ALL SELECT IFNULL(mail_from, '') as name, COUNT(*) AS cnt FROM "
            "main.mail_log_table WHERE status == 1 AND 1000 <= date GROUP BY name) GROUP BY name "
            "ORDER BY totalCnt DESC LIMIT 10 OFFSET 0;");
}

TEST_F(Analysis, DamagedCompanionNeverCostsTheWorkingDatabase) {
  Fill(MakeEvents(50, 2), kMailLog, kSecurityLog);
  MustRun({"cp", kMailLog, kMailCompanion});
  const std::string before = ReadFile(kMailLog);

  // Damage inside a table shows when rows are read; 11 is SQLITE_CORRUPT. Damage to the schema,
  // below, already shows on attaching.
  DamageTree(kMailCompanion, "mail_log_table");
  EXPECT_EQ(log_.getAnalysis(out_, {}), -1);
  EXPECT_TRUE(Logged("sqlite3_step: [11]"));
  DamageSchema(kMailCompanion);
  EXPECT_EQ(log_.getAnalysis(out_, {}), -1);
  EXPECT_TRUE(Logged("Encounter error when attach databases"));
  // Compared as a bool so that a failure does not print the binary file.
  EXPECT_TRUE(ReadFile(kMailLog) == before);
}

TEST_F(Analysis, CorruptWorkingDatabaseIsRegenerated) {
  DamageSchema(kSecurityLog);
  // The failing call does the regenerating, so a caller gets an answer by asking again.
  EXPECT_EQ(log_.getAnalysis(out_, {.status = kMailRejected}), -1);
  EXPECT_TRUE(Logged("db corrupt, need regen"));
  EXPECT_EQ(log_.getAnalysis(out_, {.status = kMailRejected}), 0);
}

// SQLite calls neither a foreign header nor an empty file corrupt, but they never mend themselves.
TEST_F(Analysis, FileThatHoldsNoDatabaseIsRegenerated) {
  for (const std::string& content : {std::string(4096, 'x'), std::string()}) {
    // Otherwise the message of the first round would satisfy the check in the second.
    ClearLog();
    WriteFile(kSecurityLog, content);
    EXPECT_EQ(log_.getAnalysis(out_, {.status = kMailRejected}), -1) << content.size();
    EXPECT_TRUE(Logged("db corrupt, need regen"));
    EXPECT_EQ(log_.getAnalysis(out_, {.status = kMailRejected}), 0);
    // The table is back, without rows.
    EXPECT_EQ(Sql(kSecurityLog, "SELECT count(*) FROM security_log_table;"), "0");
  }
}

TEST_F(Analysis, FailsWithoutTheDomainsOrTheDirectory) {
  // Not valid punycode. The query fails although a ranking of sent mail compares no domains.
  Store("additional_domain-2", "xn--0.example");
  EXPECT_EQ(log_.getAnalysis(out_, {}), -1);
  Remove(kLogDir);
  EXPECT_EQ(log_.getAnalysis(out_, {}), -1);
  EXPECT_EQ(log_.error(), AnalysisLog::kUnusable);
}

}  // namespace
