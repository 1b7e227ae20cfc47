/*
 * Checks the store of access rules and the regexp table that Postfix reads from it. Rules go in
 * through setAccess, addAccess or an import, live in access_table of the settings database, and
 * come out through filtered lists or an export. The tests share one instance and ask for it anew
 * at each use. The export is judged by the answers of postmap as well as by its text, and the
 * import has to take back what the export wrote.
 */
#include <zarvtarnwell/policy/access.h>

#include <algorithm>
#include <map>
#include <random>

#include "common.h"
#include "core/postfix_table.h"

namespace {

using namespace zarvtarnwell;

constexpr char kTable[] = "/srv/tables/access";

Access& Rules() { return *Access::getInstance(kSettingsDBPath); }

AccessInfo Reject(const std::string& name, Type type = Type::kSender) {
  return {name, kAccessReject, type, NameType::kDomain};
}

std::vector<std::string> NamesOf(const std::list<AccessInfo>& rules) {
  return Each(rules, &AccessInfo::name);
}

TEST(AccessRules, InstanceIsMadeByTheFirstPathThatOpens) {
  // The path that fails has to be asked first: once an instance exists it is returned for another
  // path too, as /tmp/other.db shows.
  EXPECT_EQ(Access::getInstance("/missing/settings.db"), nullptr);
  EXPECT_TRUE(Logged("db init fail"));
  Access* rules = Access::getInstance(kSettingsDBPath);
  ASSERT_NE(rules, nullptr);
  EXPECT_EQ(Access::getInstance("/tmp/other.db"), rules);
  rules->disconnectDB();
  EXPECT_EQ(rules->setAccess({Reject("a.test")}), -1);
}

TEST(AccessRules, AreReplacedFilteredOrderedAndDeleted) {
  const AsPackageUser package_user;
  ASSERT_EQ(Rules().setAccess({Reject("b.test"), Reject("a.test"), Reject("o'c.test"),
                               Reject("a.test", Type::kClient)}),
            0);
  // b.test is already a sender rule, so this changes its action and adds no row: the table stays
  // at three sender rules and one client rule.
  ASSERT_EQ(Rules().addAccess(Type::kSender, NameType::kDomain, "b.test", kAccessOk), 0);

  // Filters hold offset, limit, type and keyword. Keywords match parts of a name in any case, so
  // "A.T" finds the client a.test. An empty one drops the type filter as well, hence 4 for
  // "client"; "%" matches all three sender names, and an unknown type gives nothing.
  const std::pair<Filter, size_t> kCases[] = {
      {{0, -1, "client", ""}, 4},  {{0, -1, "client", "A.T"}, 1}, {{0, -1, "all", "a.t"}, 2},
      {{0, -1, "sender", "%"}, 3}, {{0, -1, "all", "'"}, 1},      {{0, -1, "nonsense", "a"}, 0}};
  for (const auto& [filter, count] : kCases) {
    EXPECT_EQ(Rules().getTotalAccessNum(filter), count) << filter.type << ' ' << filter.keyword;
    EXPECT_EQ(Rules().getAllAccessList(filter).size(), count);
  }
  EXPECT_EQ(Rules().getAllAccessList({3, 2, "all", ""}).size(), 1);
  EXPECT_THAT(NamesOf(Rules().getAccessList(Type::kSender, 1, 5)), ElementsAre("b.test", "a.test"));
  // Ascending by action puts b.test first, because OK is stored as 1 and REJECT as 2.
  EXPECT_THAT(NamesOf(Rules().LoadAccessList(Type::kSender, 0, 1, "access", "Asc")),
              ElementsAre("b.test"));
  EXPECT_THAT(Rules().LoadAccessList(Type::kSender, 0, 9, "1", "asc"), IsEmpty());
  EXPECT_THAT(Rules().LoadAccessList(Type::kSender, 0, 9, "name", "asc --"), IsEmpty());

  // Rules are deleted by name and type, so the client rule for a.test stays, and a rule that is
  // absent is no error.
  EXPECT_EQ(Rules().deleteAccess({Reject("a.test"), Reject("b.test"), Reject("absent")}), 0);
  EXPECT_THAT(NamesOf(Rules().getAllAccessList({})), UnorderedElementsAre("o'c.test", "a.test"));
}

TEST(AccessRules, AwkwardNamesRoundTrip) {
  for (const std::string& name : kAwkwardTexts) {
    ASSERT_EQ(Rules().setAccess({Reject(name)}), 0);
    EXPECT_THAT(NamesOf(Rules().getAllAccessList({0, -1, "sender", name})), ElementsAre(name));
  }
}

TEST(AccessRules, FollowADatabaseThatAnotherNodeSent) {
  ASSERT_EQ(Rules().setAccess({Reject("old.test")}), 0);
  const std::string arriving = kEtc + "arriving";
  MustRun({"cp", kSettingsDBPath, arriving});
  Sql(arriving, "UPDATE access_table SET name = 'sent.test';");
  // The move replaces the file under the handle that the instance has open. A write through that
  // handle would go to the unlinked file and new.test would be lost, so the instance has to notice
  // and reopen.
  MustRun({"mv", arriving, kSettingsDBPath});
  EXPECT_EQ(Rules().setAccess({Reject("new.test")}), 0);
  EXPECT_THAT(NamesOf(Rules().getAllAccessList({})), ElementsAre("sent.test", "new.test"));
}

TEST(AccessRules, OnlyAQueryRegeneratesACorruptDatabase) {
  ASSERT_EQ(Access(kSettingsDBPath).dbInit(), 0);
  DamageSchema(kSettingsDBPath);
  // A write reports the damage and leaves the file alone. The count recreates the database and
  // returns 0, after which the same write succeeds.
  EXPECT_EQ(Rules().setAccess({Reject("a.test")}), -1);
  EXPECT_FALSE(Logged("need regen"));
  EXPECT_EQ(Rules().getTotalAccessNum({}), 0);
  EXPECT_TRUE(Logged("db corrupt, need regen"));
  EXPECT_EQ(Rules().setAccess({Reject("a.test")}), 0);
}

TEST(AccessFiles, ImportReadsPlainAndExportedLines) {
  // Each of the last two is three words, and cut short it would be a rule: a line that is no rule
  // is skipped without a word, whatever its length.
  const std::string long_line = "long.test REJECT" + std::string(4080, ' ') + "word\n";
  // "long.test REJECT" is 16 characters and with 4080 blanks makes 4096, so a reader that cuts
  // lines at that size would see a whole rule. The other lines mix a tab, a CRLF ending, both
  // cases and the escaped form of an export.
  WriteFile("/tmp/upload",
            "/.*\\.example\\.com/ DISCARD\n"
            " bob@x.test\tPermit \r\n"
            "three words reject\nx.test bounce\n\n"
            "/10\\.0\\.0\\.0\\/8/ reject\n" +
                long_line + std::string("zero.test REJECT\0 word\n", 23));
  ASSERT_EQ(Rules().importAccess(Type::kRecipient, "/tmp/upload"), 0);
  EXPECT_EQ(Sql(kSettingsDBPath, "SELECT * FROM access_table;"),
            "2|*.example.com|1|3\n1|bob@x.test|1|1\n2|10.0.0.0/8|1|2");
  EXPECT_FALSE(Logged("skip line 7 of /tmp/upload"));
  EXPECT_TRUE(Logged("skip line 8 of /tmp/upload: it holds a zero byte"));
  EXPECT_EQ(Rules().importAccess(Type::kRecipient, "/tmp/missing"), -1);
}

TEST(AccessFiles, PostmapAnswersFromTheTableAndNoNameBreaksOut) {
  MakeDirectory("/srv/tables");
  // x and y hold a slash and " OK ", so unescaped they would end the expression early and put an
  // action of their own before REJECT.
  ASSERT_EQ(Rules().setAccess({Reject("*.example.com"),
                               {"bob", kAccessDiscard, Type::kSender, NameType::kAccount},
                               Reject("client.test", Type::kClient),
                               Reject("x/ OK "),
                               Reject("y\\/ OK "),
                               Reject("end\\")}),
            0);
  // Stored by an older version, which took any name.
  Sql(kSettingsDBPath, "INSERT INTO access_table VALUES (2, 'z' || char(10) || '/./ OK', 0, 2);");
  ASSERT_EQ(Rules().exportAccess(Type::kSender, kTable), 0);
  // In y\/ OK the backslash and the slash are escaped one by one, which gives y\\\/ OK, and the
  // account name bob becomes bob@.* here.
  EXPECT_EQ(ReadFile(kTable),
            "/y\\\\\\/ OK / REJECT\n/x\\/ OK / REJECT\n/end\\\\/ REJECT\n/bob@.*/ DISCARD\n"
            "/.*\\.example\\.com/ REJECT\n");
  EXPECT_TRUE(Logged("Cannot use access rule [z\n/./ OK]: control character in name"));
  // One question for each line of the table, and some that none of them may answer.
  const Outcome answers =
      RunProgram({kPostmap, "-q", "-", std::string("regexp:") + kTable},
                 "a@mx.example.com\nbob@b.test\nx\ny\nx/ OK .\ny\\/ OK .\ny/ OK .\nend\\\nz\n");
  // The expressions are not anchored, so "x/ OK ." matches in spite of its final dot. Plain x, y
  // and z and "y/ OK ." match nothing and get no line.
  EXPECT_EQ(answers.out,
            "a@mx.example.com\tREJECT\nbob@b.test\tDISCARD\nx/ OK .\tREJECT\ny\\/ OK .\tREJECT\n"
            "end\\\tREJECT\n");
  EXPECT_EQ(answers.err, "");
}

TEST(AccessFiles, EachNameMatchesItselfAndNothingElse) {
  MakeDirectory("/srv/tables");
  // Each character that an expression would read, and the address that it would let through.
  const std::pair<std::string, std::string> kNames[] = {{"trusted.test|.*", "anyone@victim.test"},
                                                        {"a+b@x.test", "aab@x.test"},
                                                        {"c?d.test", "d.test"},
                                                        {"^e.test", "e.test"},
                                                        {"f$.test", "f.test"},
                                                        {"g{2}.test", "gg.test"},
                                                        {"h(i.test", "hi.test"},
                                                        {"j[k].test", "j.test"},
                                                        {"l\\m.test", "lm.test"},
                                                        {"n)o]p}.test", "nop.test"},
                                                        {"q*r.test", "xr.test"}};
  std::list<AccessInfo> rules;
  std::string questions;
  std::string answers;
  for (const auto& [name, other] : kNames) {
    rules.push_back(Reject(name));
    questions += name + '\n' + other + '\n';
    answers += name + "\tREJECT\n";
  }
  ASSERT_EQ(Rules().setAccess(rules), 0);
  ASSERT_EQ(Rules().exportAccess(Type::kSender, kTable), 0);
  // "*" stands for any text, there and only there.
  const Outcome found = RunProgram({kPostmap, "-q", "-", std::string("regexp:") + kTable},
                                   questions + "q-any-r.test\n");
  EXPECT_EQ(found.out, answers + "q-any-r.test\tREJECT\n");
  EXPECT_EQ(found.err, "");

  // A name that no expression can say is refused, with the whole list.
  for (const std::string name : {"", "a\tb.test", "a\xff.test"}) {
    EXPECT_EQ(Rules().setAccess({Reject("ok.test"), Reject(name)}), -1);
  }
  EXPECT_EQ(Sql(kSettingsDBPath, "SELECT count(*) FROM access_table WHERE name = 'ok.test';"), "0");
  EXPECT_TRUE(Logged("Cannot use access rule []: empty"));

  // An import takes a name in the form that the export writes, and no other expression.
  WriteFile(
      "/tmp/upload",
      "/trusted\\.test|.*/ OK\n/a\\+b@x\\.test/ OK\n/\\w+/ OK\n/c.d/ OK\n/e\\/ OK\n/f\\/g/ OK\n");
  // Two lines survive, a\+b@x\.test and f\/g. The others have a bare |, \w or dot, or, in /e\/ OK,
  // an escaped slash where the expression would have to end.
  ASSERT_EQ(Rules().importAccess(Type::kClient, "/tmp/upload"), 0);
  EXPECT_EQ(Sql(kSettingsDBPath, "SELECT name FROM access_table WHERE type = 2;"),
            "a+b@x.test\nf/g");
  EXPECT_TRUE(Logged("skip [/trusted\\.test|.*/] of /tmp/upload: an expression that is no name"));
}

// Rules of every character that a name may hold, blanks and long names among them: whatever the
// export writes, Postfix reads and the import takes back as it was.
TEST(AccessFiles, ImportOfAnExportGivesTheSameRules) {
  MakeDirectory("/srv/tables");
  const std::vector<std::string> kPieces = {"a",  "Z", "7", ".", "-",  "_", " ", "  ", "*",  "/",
                                            "\\", "|", "+", "(", ")",  "[", "]", "{",  "}",  "^",
                                            "$",  "?", "#", "'", "\"", ",", ":", "ü",  "郵", "@"};
  std::mt19937 random(29);
  std::map<std::string, AccessInfo> by_name;
  // The map drops repeated names, so the loop runs until 800 different ones exist, the number that
  // the counts below rely on.
  while (by_name.size() < 800) {
    std::string name;
    for (size_t length = 1 + random() % 12; length > 0; --length) {
      name += kPieces[random() % kPieces.size()];
    }
    // The first three names are padded by 4000, 5000 and 6000 dots, and so lie on both sides of
    // 4096 bytes.
    if (by_name.size() < 3) name = std::string(4000 + by_name.size() * 1000, '.') + name;
    // The import derives the name type from an @, so the rule must be built the same way for the
    // comparison to hold.
    const NameType kind =
        name.find('@') != std::string::npos ? NameType::kAddress : NameType::kDomain;
    by_name[name] = {name, static_cast<AccessStatus>(1 + random() % 3), Type::kSender, kind};
  }
  std::list<AccessInfo> rules;
  for (const auto& [name, rule] : by_name) rules.push_back(rule);
  ASSERT_EQ(Rules().setAccess(rules), 0);
  ASSERT_EQ(Rules().exportAccess(Type::kSender, kTable), 0);
  ASSERT_EQ(Rules().importAccess(Type::kRecipient, kTable), 0);

  // The rules that one direction has and the other has not, in neither's favour.
  const auto missing = [](const char* in, const char* from) {
    const std::string rules =
        "SELECT quote(name), access, name_type FROM access_table WHERE type = ";
    return Sql(kSettingsDBPath, rules + in + " EXCEPT " + rules + from + ";");
  };
  EXPECT_EQ(missing("0", "1"), "");
  EXPECT_EQ(missing("1", "0"), "");
  EXPECT_EQ(Rules().getTotalAccessNum({0, -1, "recipient", "%"}), 800);
  const std::string table = ReadFile(kTable);
  ASSERT_EQ(Rules().exportAccess(Type::kRecipient, kTable), 0);
  EXPECT_EQ(ReadFile(kTable), table);
  EXPECT_FALSE(Logged("skip"));

  // Each name is an address that Postfix finds a rule for, with no line of the table ignored.
  std::string questions;
  for (const auto& [name, rule] : by_name) questions += name + '\n';
  const Outcome answers =
      RunProgram({kPostmap, "-q", "-", std::string("regexp:") + kTable}, questions);
  EXPECT_EQ(answers.err, "");
  // postmap prints one line for each question that it can answer, so 800 lines mean that no name
  // went unmatched.
  EXPECT_EQ(std::ranges::count(answers.out, '\n'), 800);
}

// A file saved by an editor that marks UTF-8 so: the mark is no part of the first name.
TEST(AccessFiles, ByteOrderMarkIsNoPartOfTheFirstName) {
  MakeDirectory("/srv/tables");
  const std::string mark = "\xEF\xBB\xBF";
  // If the three bytes of the mark stayed in the name, the expression would want them too and
  // bom.test would get no answer.
  WriteFile("/tmp/upload", mark + "bom.test REJECT\nnext.test OK\n");
  ASSERT_EQ(Rules().importAccess(Type::kSender, "/tmp/upload"), 0);
  ASSERT_EQ(Rules().exportAccess(Type::kSender, kTable), 0);
  EXPECT_EQ(
      RunProgram({kPostmap, "-q", "-", std::string("regexp:") + kTable}, "bom.test\nnext.test\n")
          .out,
      "bom.test\tREJECT\nnext.test\tOK\n");
}

TEST(AccessFiles, FailedExportKeepsThePreviousTable) {
  WriteFile(kTable, "old\n");
  ASSERT_EQ(Rules().setAccess({Reject("a.test")}), 0);
  {
    // The full disk lasts to the end of this block, so the next failures have causes of their own:
    // a target that is a pipe, then damaged rows.
    const FullDisk disk("/srv/tables");
    EXPECT_EQ(Rules().exportAccess(Type::kSender, kTable), -1);
  }
  MustRun({"mkfifo", "/srv/tables/pipe"});
  EXPECT_EQ(Rules().exportAccess(Type::kSender, "/srv/tables/pipe"), -1);
  DamageTree(kSettingsDBPath, "access_table");
  EXPECT_EQ(Rules().exportAccess(Type::kSender, kTable), -1);
  EXPECT_EQ(ReadFile(kTable), "old\n");
}

}  // namespace
