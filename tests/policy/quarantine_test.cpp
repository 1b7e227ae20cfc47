/*
 * Checks the quarantine store through MCPDBHandler: how records are stored, which ones a filter
 * selects and counts, which filter words are refused, and how failed inserts and a damaged schema
 * end. Most cases start from two shared records and a filter without conditions, sorted by id so
 * that results have a fixed order.
 */
#include <zarvtarnwell/policy/MCPDBHandler.h>

#include <functional>

#include "common.h"

namespace {

const std::string kDatabase = kEtc + "mcp_quarantine.db";

// Covers values that are easily spoiled in storage: punycode domains, extra spaces among the
// receivers, a negative score, and numbers too large for 32 bits.
const MCPRecord kInvoice = {"a",
                            "jo@xn--bcher-kva.test",
                            "x@xn--bcher-kva.test  y@b.test ",
                            "20240101",
                            5000000000,
                            "Your Invoice",
                            "virus",
                            "/q/a",
                            -3,
                            "hold",
                            6000000000};
const MCPRecord kOffer = {"b",    "ann@b.test", "z@b.test", "20230101", 0,  "xn--bcher-kva.test",
                          "spam", "/q/b",       8,          "drop",     999};

MCPDBFilter Everything() {
  MCPDBFilter filter;
  filter.limit = 100;
  filter.orderColumn = "message_id";
  filter.orderDirection = "asc";
  return filter;
}

TEST(Quarantine, RecordsAreStoredWithUtf8AddressesAndDeletedByIdAndPath) {
  const AsPackageUser package_user;
  MCPDBHandler quarantine;
  MCPRecord elsewhere = kOffer;
  elsewhere.path = "/q/other";
  // The repeated kOffer gives two rows with the same id and path, and one Delete removes both. The
  // row with id "b" under /q/other stays, because its path differs.
  ASSERT_EQ(quarantine.Insert({kInvoice, kOffer, kOffer, elsewhere}), 0);
  ASSERT_EQ(quarantine.Delete(kOffer), 0);
  EXPECT_EQ(Sql(kDatabase, "SELECT path FROM mcp_quarantine_table;"), "/q/a\n/q/other");

  std::vector<MCPRecord> records;
  ASSERT_EQ(quarantine.Retrieve(Everything(), records), 0);
  EXPECT_THAT(records.at(0), testing::FieldsAre("a", "jo@bücher.test", "x@bücher.test y@b.test",
                                                "20240101", 5000000000, "Your Invoice", "virus",
                                                "/q/a", -3, "hold", 6000000000));
  for (const std::string& text : kAwkwardTexts) {
    MCPRecord record;
    MCPDBFilter filter = Everything();
    filter.subject = record.subject = record.sender = text;
    // Retrieve appends, so rows of the previous round would still be here.
    records.clear();
    ASSERT_EQ(quarantine.Insert(record), 0);
    ASSERT_EQ(quarantine.Retrieve(filter, records), 0);
    EXPECT_THAT(Each(records, &MCPRecord::sender), ElementsAre(text));
  }
}

TEST(Quarantine, FiltersSelectTheSameRecordsThatTheyCount) {
  MCPDBHandler quarantine;
  ASSERT_EQ(quarantine.Insert({kInvoice, kOffer}), 0);
  // Bounds are inclusive: scoreFrom 8 finds the score 8. Zero is a real bound too, as
  // receivedTimeTo 0 selects "b". Without keywordMode the keyword is ignored, and with it the
  // subject is. The punycode keyword finds "a" by its converted address and "b" by its unconverted
  // subject.
  const std::pair<std::function<void(MCPDBFilter&)>, std::string> kCases[] = {
      {[](auto& f) { f.subject = "invoice"; }, "a"},
      {[](auto& f) { f.sender = "xn--bcher-kva.test"; }, "a"},
      {[](auto& f) { f.receivers = "z@", f.report = "spam", f.actions = "dr_p"; }, "b"},
      {[](auto& f) { f.receivers = "z@", f.report = "virus"; }, ""},
      {[](auto& f) { f.receivedTimeTo = 0; }, "b"},
      {[](auto& f) { f.receivedTimeFrom = 5000000000; }, "a"},
      {[](auto& f) { f.scoreFrom = 8; }, "b"},
      {[](auto& f) { f.scoreTo = -3; }, "a"},
      {[](auto& f) { f.mailSizeFrom = 1000, f.mailSizeTo = UINT64_MAX; }, "a"},
      {[](auto& f) { f.keyword = "nowhere", f.orderDirection = "DESC"; }, "ba"},
      {[](auto& f) { f.keywordMode = true, f.subject = "nowhere"; }, "ab"},
      {[](auto& f) { f.keywordMode = true, f.keyword = "xn--bcher-kva.test"; }, "ab"},
      {[](auto& f) { f.keywordMode = true, f.keyword = "virus"; }, "a"},
  };
  for (const auto& test : kCases) {
    SCOPED_TRACE(&test - kCases);
    MCPDBFilter filter = Everything();
    test.first(filter);
    std::vector<MCPRecord> records;
    EXPECT_EQ(quarantine.Retrieve(filter, records), 0);
    std::string ids;
    for (const MCPRecord& record : records) ids += record.message_id;
    EXPECT_EQ(ids, test.second);
    // The count covers all matches whatever the limit. Ids are one letter long, so the length of
    // ids is the number of records.
    filter.limit = 0;
    EXPECT_EQ(quarantine.GetRecordNum(filter), ids.size());
  }

  MCPDBFilter second_page = Everything();
  second_page.offset = 1;
  // The old entry has to survive: the offset skips "a", and "b" is added after it.
  std::vector<MCPRecord> records = {kInvoice};
  EXPECT_EQ(quarantine.Retrieve(second_page, records), 0);
  EXPECT_THAT(Each(records, &MCPRecord::message_id), ElementsAre("a", "b"));
}

TEST(Quarantine, WordsOutsideTheVocabularyAreRefused) {
  MCPDBHandler quarantine;
  // SQL cannot bind column names or sort directions as values, so these fields accept known words
  // only.
  for (const auto& [field, words] : {std::pair{&MCPDBFilter::columns, "*, 1"},
                                     {&MCPDBFilter::orderColumn, "(SELECT 1)"},
                                     {&MCPDBFilter::orderDirection, "asc, 1"}}) {
    MCPDBFilter filter = Everything();
    filter.*field = words;
    std::vector<MCPRecord> records;
    EXPECT_EQ(quarantine.Retrieve(filter, records), -1) << words;
    EXPECT_EQ(quarantine.GetRecordNum(filter), 0);
  }
}

TEST(Quarantine, FailedInsertStoresNothingAndOnlyAQueryRegenerates) {
  EXPECT_EQ(MCPDBHandler().getErrCode(), 0);
  // The second kOffer repeats the path /q/b and breaks this index. The count of 0 shows that the
  // rows before it were undone too.
  Sql(kDatabase, "CREATE UNIQUE INDEX once ON mcp_quarantine_table (path);");
  EXPECT_EQ(MCPDBHandler().Insert({kInvoice, kOffer, kOffer}), -1);
  EXPECT_EQ(MCPDBHandler().GetRecordNum({}), 0);

  DamageSchema(kDatabase);
  MCPDBHandler quarantine;
  // The order matters: this insert fails and repairs nothing, then Retrieve meets SQLite's error
  // 11 (corrupt), rebuilds the database and returns 0, after which the same handler can insert.
  EXPECT_EQ(quarantine.Insert(kOffer), -1);
  std::vector<MCPRecord> records;
  EXPECT_EQ(quarantine.Retrieve(Everything(), records), 0);
  EXPECT_TRUE(Logged("prepare error: [11]"));
  EXPECT_EQ(quarantine.Insert(kOffer), 0);
}

}  // namespace
