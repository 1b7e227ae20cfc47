/*
 * These tests drive the single spam filter object of a process through its settings, its rules,
 * and its lists of names, and compare what it reports with what is stored. Instance() fetches the
 * object and fails loudly without one, while Sql() and Rows() read the database through the
 * separate sqlite3 program. The first test needs a process in which no filter object exists yet,
 * since the object, once made, is returned for any path. Exports and imports go through files or a
 * JSON value, and a refused one must leave the stored rows and the target file as they were.
 */
#include <zarvtarnwell/conf/spam.h>
#include <zarvtarnwell/platform/os/json.h>

#include <sys/stat.h>

#include "conf/fixture.h"

using namespace sandbox;
using namespace testing;
using namespace zarvtarnwell;
using Spam::BlackWhite;
using Filter = Spam::Spam;
using enum Spam::BlackWhiteType;

namespace {

Filter& Instance() {
  Filter* spam = Filter::getInstance(kSettingsDBPath);
  if (!spam) throw std::runtime_error("no spam filter object");
  return *spam;
}

// The sqlite3 program opens the file on its own, so it sees what the filter has committed and
// nothing that still waits in a transaction.
std::string Sql(const std::string& statement) {
  return MustRun({"sqlite3", kSettingsDBPath, statement});
}

// A row reads kind of name, name, direction, list. An entry given as just {"d"} comes out as
// 0|d|0|1: an account name, sender side, blacklist. A whitelisted recipient domain comes out as
// 2|a.example|1|2.
std::string Rows() { return Sql("select * from blackwhite_table order by name"); }

TEST(Spam, InstanceIsMadeOnceItsDatabaseOpens) {
  // The failed attempt must not be remembered as the single object, or Instance() below would fail
  // as well.
  EXPECT_EQ(Filter::getInstance("/nonexistent/x.db"), nullptr);
  EXPECT_TRUE(Logged("db connect fail") && Logged("load spam config fail"));

  Store("spam_enable", "YES");
  Store("spam_required_score", "6.5 points");
  Filter& spam = Instance();
  // Once the object exists the path argument no longer matters: another path gives the same
  // object.
  EXPECT_EQ(Filter::getInstance("/tmp/other.db"), &spam);
  // The stored text "YES" does not count as enabled, while a score is read up to the first
  // character that is no part of the number, so "6.5 points" gives 6.5.
  EXPECT_FALSE(spam.isEnableSpamassassin());
  EXPECT_EQ(spam.getRequiredScore(), 6.5f);
  EXPECT_EQ(Sql("select type, count(*) from sqlite_master group by 1"), "index|6\ntable|6");
}

TEST(Spam, AppliedSettingsReachTheStoreAndTheFiltersConfiguration) {
  MakeOneNodeCluster();
  const std::string config = kTarget + "/etc/spamassassin.cf";
  ASSERT_EQ(Filter::GenerateConfig(), 0);
  // The configuration is first generated before the identity is lowered. Everything after this
  // line, applySettings() included, has to work with the package user's rights.
  const AsPackageUser package_user;
  Filter& spam = Instance();
  spam.setRequiredScore(6.126f);
  spam.setEnableRewrite(true);
  spam.setRewriteSubject("[#1 SPAM]");
  ASSERT_EQ(spam.applySettings(), 0);
  // Two decimals are kept, so 6.126 is stored as 6.13, and the generated file must show the same
  // figure.
  EXPECT_EQ(Stored("spam_required_score"), "6.13");
  // This setting was not touched above: applying writes the untouched values as well.
  EXPECT_EQ(Stored("spam_learn_threshold_non_spam"), "0.10");
  const std::string generated = ReadFile(config);
  // The line breaks around each expected text pin it to a whole line. The # in the subject needs
  // its backslash because SpamAssassin would read the rest of the line as a comment.
  EXPECT_THAT(generated, AllOf(HasSubstr("\nrequired_score 6.13\n"), HasSubstr("\nreport_safe 1\n"),
                               HasSubstr("\nrewrite_header Subject [\\#1 SPAM]\n")));

  // Written as it is, the line break would turn the rest of the subject into a directive of its
  // own. The whole generation fails instead, and the previous file stays byte for byte.
  spam.setRewriteSubject("x\nloadplugin Evil /tmp/evil.pm");
  EXPECT_EQ(spam.applySettings(), -1);
  EXPECT_TRUE(Logged("fail to generate spamassassin config"));
  EXPECT_EQ(ReadFile(config), generated);
}

TEST(Spam, RulesHaveAStateInTheBackendAndAFile) {
  MakeOneNodeCluster();
  const AsPackageUser package_user;
  Filter& spam = Instance();
  spam.disableRule("b-list.cf");
  spam.enableRule("a.cf");
  spam.enableRule("gone.cf");
  spam.deleteRule("gone.cf");
  // A rule has a state as soon as it is enabled or disabled, whether or not a file of that name
  // exists. The file list below is independent of it and shows a.cf alone.
  EXPECT_THAT(spam.getSpamRules(), ElementsAre(Pair("a.cf", true), Pair("b-list.cf", false)));

  const std::string file = "/var/packages/Orvexa-Server/etc/rules/a.cf";
  WriteFile(file, "");
  EXPECT_THAT(spam.getSpamRuleFiles(), ElementsAre("a.cf"));
  EXPECT_EQ(spam.GetImportRulePath("a.cf"), file);
  // None of these names a rule file in the directory: the first has a state but no file, the
  // second leads out of the directory, the third is a directory and the last is empty.
  for (const char* name : {"b-list.cf", "../tarnwell.db", "..", ""}) {
    EXPECT_EQ(spam.GetImportRulePath(name), "") << name;
  }
}

TEST(SpamLists, EntriesAreAddedMovedSelectedAndDeleted) {
  Filter& spam = Instance();
  const std::string long_name(2000, 'x');
  ASSERT_EQ(
      spam.addBlackWhiteList({{"o'brien@a.example", kBlacklist, Type::kSender, NameType::kAddress},
                              {"a.example", kBlacklist, Type::kRecipient, NameType::kDomain},
                              {long_name, kBlacklist, Type::kSender},
                              {long_name, kBlacklist, Type::kRecipient}}),
      0);
  // The same name, kind and direction on the other list moves the entry instead of adding a second
  // one: its last column goes from 1 to 2.
  ASSERT_EQ(spam.addBlackWhite({"a.example", kWhitelist, Type::kRecipient, NameType::kDomain}), 0);
  // Deletion goes by name and direction and ignores the list given: the entry is blacklisted, yet
  // kWhitelist removes it. The recipient entry of the same name stays.
  ASSERT_EQ(spam.deleteBlackWhite({long_name, kWhitelist, Type::kSender}), 0);
  EXPECT_EQ(Rows(), "2|a.example|1|2\n1|o'brien@a.example|0|1\n0|" + long_name + "|1|1");

  // The keyword matches any part of a name regardless of case, and its quote must not end the SQL
  // text.
  EXPECT_THAT(
      spam.getBlackWhiteList({.keyword = "O'B"}),
      ElementsAre(FieldsAre("o'brien@a.example", kBlacklist, Type::kSender, NameType::kAddress)));
  EXPECT_THAT(spam.getBlackWhiteList({.offset = 2, .limit = 2}), SizeIs(1));
  // The count ignores the limit, so that it can tell the total behind one page: two recipients
  // match although the limit is 1.
  EXPECT_EQ(spam.countQueryData({.limit = 1, .type = Type::kRecipient}), 2);
  EXPECT_EQ(spam.countQueryData({.nameType = NameType::kDomain, .blackwhite = kBlacklist}), 0);
  // The text in columns does not reach the statement, which selects * in its place.
  EXPECT_EQ(spam.composeQueryCmd(
                {.limit = 10, .type = Type::kRecipient, .columns = "1; drop", .keyword = "x"}),
            "select * from blackwhite_table where type=1 and name LIKE '%x%' limit 10 offset 0;");
}

TEST(SpamLists, FailedChangeLeavesNothingBehind) {
  Filter& spam = Instance();
  // raise(fail) stops the statement but, in SQLite, keeps earlier changes and the open
  // transaction. That "a" is gone afterwards is therefore the work of the list's own rollback.
  Sql("create trigger refuse before insert on blackwhite_table when new.name = 'b' "
      "begin select raise(fail, 'refused'); end");
  EXPECT_EQ(spam.addBlackWhiteList({{"a"}, {"b"}, {"c"}}), -1);
  // This would stay invisible to Rows() if the failed list had left its transaction open.
  EXPECT_EQ(spam.addBlackWhite({"d"}), 0);
  EXPECT_EQ(Rows(), "0|d|0|1");

  // An explicit disconnect lasts: the calls below report failure or an empty list and do not
  // reconnect.
  spam.disconnectDB();
  EXPECT_EQ(spam.deleteBlackWhite({"d"}), -1);
  EXPECT_EQ(spam.countQueryData({}), -1);
  EXPECT_THAT(spam.getBlackWhiteList({}), IsEmpty());
}

TEST(SpamLists, FollowTheDatabaseWhenItIsReplaced) {
  Filter& spam = Instance();
  ASSERT_EQ(spam.addBlackWhite({"old"}), 0);
  const std::string copy = std::string(kSettingsDBPath) + ".sent";
  MustRun({"cp", kSettingsDBPath, copy});
  ASSERT_EQ(spam.addBlackWhite({"overwritten"}), 0);
  // The rename puts a different file under the path while the filter may still hold the old one. A
  // count of 1 shows that it reads the new file, which was copied before "overwritten" was added.
  MustRun({"mv", copy, kSettingsDBPath});
  EXPECT_EQ(spam.countQueryData({}), 1);

  Remove(kSettingsDBPath);
  EXPECT_EQ(spam.addBlackWhite({"new"}), 0);
  EXPECT_EQ(Rows(), "0|new|0|1");
}

TEST(SpamLists, ExportedFileImportsAgain) {
  StoreEmptySmtpLists();
  Filter& spam = Instance();
  std::list<BlackWhite> entries = {
      {"bücher.example", kWhitelist, Type::kRecipient, NameType::kDomain}};
  // Hundreds of entries, next to one name outside ASCII, make the round trip cover more than a
  // handful of short rows.
  for (int i = 0; i < 600; ++i) entries.push_back({"user" + std::to_string(i)});
  ASSERT_EQ(spam.addBlackWhiteList(entries), 0);
  const std::string rows = Rows();
  WriteFile("/tmp/lists.json", "");
  // The export has to keep the permissions of a file that already exists.
  chmod("/tmp/lists.json", 0600);
  ASSERT_EQ(spam.exportBlackWhite("/tmp/lists.json"), 0);
  EXPECT_EQ(ModeOf("/tmp/lists.json"), 0600u);
  Sql("delete from blackwhite_table");
  ASSERT_EQ(spam.importBlackWhite("/tmp/lists.json"), 0);
  EXPECT_EQ(Rows(), rows);

  // A well-formed document that is not an object imports nothing and is no error. In the last case
  // the "from" part is valid on its own, but the wrong type under "to" refuses the document as a
  // whole.
  const std::pair<const char*, int> documents[] = {
      {"[\"a\"]", 0},
      {"{", -1},
      {R"({"blacklist": {"from": {"account": ["a", {}]}}})", -1},
      {R"({"blacklist": {"from": {"account": ["a"]}, "to": "b"}})", -1}};
  for (const auto& [document, result] : documents) {
    WriteFile("/tmp/lists.json", document);
    EXPECT_EQ(spam.importBlackWhite("/tmp/lists.json"), result) << document;
  }
  EXPECT_EQ(Rows(), rows);
}

// Taken in part, a file would lose what comes after its first document unseen.
TEST(SpamLists, AnythingButOneDocumentIsRefusedWithNothingChanged) {
  StoreEmptySmtpLists();
  Filter& spam = Instance();
  const std::string document = R"({"blacklist": {"from": {"address": ["a@x.test"]}}})";
  // In turn: a second document, an empty one on a later line, trailing words, a raw line break
  // inside a string, and a byte order mark in front.
  for (const std::string& text :
       {document + document, document + "\n{}\n", document + " and more",
        std::string("{\"blacklist\": {\"from\": {\"address\": [\"b\nc@x.test\"]}}}"),
        "\xEF\xBB\xBF" + document}) {
    WriteFile("/tmp/lists.json", text);
    EXPECT_EQ(spam.importBlackWhite("/tmp/lists.json"), -1) << text;
    EXPECT_TRUE(Logged("file is not valid json format"));
    EXPECT_EQ(Rows(), "") << text;
  }
  // Comments before and after the document are allowed, even one that holds a lone quote and a
  // line break.
  WriteFile("/tmp/lists.json", "// mine\n" + document + " /* \"x\n */ // end");
  EXPECT_EQ(spam.importBlackWhite("/tmp/lists.json"), 0);
  EXPECT_EQ(Rows(), "1|a@x.test|0|1");
}

TEST(SpamLists, OldFormatGivesItsActiveLines) {
  // The last two have four words each, and would be entries if read in part.
  WriteFile("/tmp/old",
            "FROM:\ta@a.example  YES\r\nto: b.example no\nspam: c yes\nto: d yes x\n\n"
            "To: e.example yes\n" +
                std::string("to: f.example yes\0 x\n", 21) + "to: g.example yes" +
                std::string(4080, ' ') + "x");
  // Of the first six lines two are taken. Keywords and yes are read in any case, and the tab and
  // the carriage return do no harm; "no", an unknown keyword and a surplus word each drop their
  // line.
  EXPECT_EQ(Instance().importOldBlackWhite(kWhitelist, "/tmp/old"), 0);
  EXPECT_EQ(Rows(), "1|a@a.example|0|2\n2|e.example|1|2");
  EXPECT_TRUE(Logged("skip: spam:"));
  EXPECT_TRUE(Logged("skip line 7 of /tmp/old: it holds a zero byte"));
  // The line has 17 + 4080 + 1 = 4098 bytes. Its first 4095 would end in blanks and look like a
  // valid entry, which is why it is skipped whole.
  EXPECT_TRUE(Logged("skip line 8 of /tmp/old: longer than 4095 bytes"));
  EXPECT_EQ(Instance().importOldBlackWhite(kWhitelist, "/tmp"), -1);
}

TEST(SpamLists, FailedExportKeepsTheFile) {
  StoreEmptySmtpLists();
  Filter& spam = Instance();
  WriteFile("/srv/out/lists.json", "previous");
  {
    const FullDisk full("/srv/out");
    EXPECT_EQ(spam.exportBlackWhite("/srv/out/lists.json"), -1);
  }
  // A target that is a device makes the export fail.
  MustShell("mknod /srv/null c 1 3");
  EXPECT_EQ(spam.exportBlackWhite("/srv/null"), -1);
  Sql("drop table blackwhite_table");
  EXPECT_EQ(spam.exportBlackWhite("/srv/out/lists.json"), -1);
  EXPECT_EQ(ReadFile("/srv/out/lists.json"), "previous");
  // No temporary file of a failed export may remain beside the kept one.
  EXPECT_THAT(ListDirectory("/srv/out"), SizeIs(1));
}

TEST(SpamLists, ExportWithExpressionsSkipsWhatIsNone) {
  StoreEmptySmtpLists();
  Filter& spam = Instance();
  // Its expression takes more steps to try on a webmail domain than any honest one.
  const std::string costly = std::string(60, '*') + "o";
  ASSERT_EQ(
      spam.addBlackWhiteList({{costly, kBlacklist, Type::kClient, NameType::kDomain},
                              {"bücher.example", kBlacklist, Type::kClient, NameType::kDomain},
                              {"friend", kKnown}}),
      0);
  Json::Value document;
  // The export fills in its own members and must leave this foreign one alone.
  document["mine"] = 1;
  ASSERT_EQ(spam.exportBlackWhite(document, /*regexps=*/true), 0);
  // An international domain gives two expressions, one for the name as written and one for its
  // ASCII form. Kinds without entries appear as empty arrays, and the costly pattern is missing.
  EXPECT_EQ(document["blacklist"]["to"], ParseJson(R"({"account": [], "address": [],
                          "domain": ["/^bücher\\.example$/", "/^xn--bcher-kva\\.example$/"]})"));
  EXPECT_EQ(document["known"]["from"]["account"][0], "/^friend$/");
  EXPECT_EQ(document["mine"], 1);
  EXPECT_TRUE(Logged("skip pattern that gives no usable expression: " + costly));
}

TEST(SpamLists, PatternsBecomeExpressions) {
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"*@a.example", {R"(/^[^@]*@a\.example$/)"}},
      {"a.b+^$|?@x", {R"(/^a\.b\+\^\$\|\?@x$/)"}},
      {"*", {R"(/^gmail\.com$/)", "/^[^@]*$/"}},
      {"a.b+tag@googlemail.com", {R"(/^ab@gmail\.com$/)"}},
      {"a.b@*mail.com", {R"(/^ab@gmail\.com$/)", R"(/^a\.b@[^@]*mail\.com$/)"}},
      {"gmail.co", {R"(/^gmail\.co$/)"}},
      // Each character that an expression would read stands for itself.
      {"a{2}@x.test", {R"(/^a\{2\}@x\.test$/)"}},
      {"a(@x", {R"(/^a\(@x$/)"}},
      {"a)(b", {R"(/^a\)\(b$/)"}},
      {"[a-z]\\d/", {R"(/^\[a-z\]\\d\/$/)"}},
      // Each of these overflows the stack of a naive matcher, or keeps it busy for years.
      {std::string(100000, '(') + std::string(100000, ')'), {}},
      {std::string(60, '*') + "o", {}},
  };
  for (const auto& [pattern, expressions] : cases) {
    // The message is cut to 80 characters because some patterns are 200,000 long.
    EXPECT_EQ(Filter::ConvertPatternToRegexps(pattern), expressions) << pattern.substr(0, 80);
  }
}

}  // namespace
