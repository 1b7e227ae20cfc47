// Every import of a caller's file, given a file that no person wrote.

#include <zarvtarnwell/conf/spam.h>
#include <zarvtarnwell/core/utils/file.h>
#include <zarvtarnwell/policy/access.h>
#include <zarvtarnwell/policy/alias.h>

#include <gmock/gmock.h>

#include <functional>

#include "support/database.h"
#include "support/sandbox.h"
#include "support/settings.h"

namespace {

using namespace sandbox;
using namespace testing;
using namespace zarvtarnwell;

// Nothing that blocks, and nothing that fills the caller's memory, is a file that a person wrote.
const std::vector<std::string> kHostileFiles = {"/srv/upload/pipe", "/dev/zero", "/srv/upload/huge",
                                                "/srv/upload/zero", "/srv/upload"};

void MakeHostileFiles() {
  MakeDirectory("/srv/upload");
  MustRun({"mkfifo", "/srv/upload/pipe"});
  // Costs its maker nothing: tmpfs keeps no pages for the hole.
  MustRun({"truncate", "-s", "3G", "/srv/upload/huge"});
  MustRun({"ln", "-s", "/dev/zero", "/srv/upload/zero"});
}

struct Import {
  const char* name;
  std::function<int(const std::string& path)> run;
};

int SectionLines(const std::string& path) {
  std::list<std::string> lines;
  return GetSectionContent(path.c_str(), "a", lines);
}

const Import kImports[] = {
    {"alias",
     [](const std::string& path) {
       Alias aliases(kAliasDb);
       return aliases.load() == 0 ? aliases.ImportAlias(path, 1) : -2;
     }},
    {"access",
     [](const std::string& path) {
       return Access::getInstance(kSettingsDBPath)->importAccess(Type::kSender, path);
     }},
    {"lists",
     [](const std::string& path) {
       return Spam::Spam::getInstance(kSettingsDBPath)->importBlackWhite(path);
     }},
    {"old lists",
     [](const std::string& path) {
       return Spam::Spam::getInstance(kSettingsDBPath)
           ->importOldBlackWhite(Spam::BlackWhiteType::kBlacklist, path);
     }},
    {"section", SectionLines},
};

std::string State() {
  return Sql(kAliasDb, "SELECT * FROM alias_info_table ORDER BY 1, 2;") + "\n" +
         Sql(kSettingsDBPath, "SELECT * FROM access_table ORDER BY 2;") + "\n" +
         Sql(kSettingsDBPath, "SELECT * FROM blackwhite_table ORDER BY 2;");
}

TEST(HostileFile, FailsTheImportQuicklyAndChangesNothing) {
  ServeAccounts();
  ASSERT_EQ(Alias(kAliasDb).load(), 0);
  Sql(kAliasDb, "INSERT INTO alias_info_table VALUES ('sales', 'bob', 0, 1);");
  ASSERT_EQ(Access::getInstance(kSettingsDBPath)
                ->addAccess(Type::kSender, NameType::kDomain, "old.test", kAccessReject),
            0);
  ASSERT_EQ(Spam::Spam::getInstance(kSettingsDBPath)->addBlackWhite({"old@x.test"}), 0);
  const std::string before = State();
  MakeHostileFiles();

  for (const auto& [name, run] : kImports) {
    for (const std::string& path : kHostileFiles) {
      SCOPED_TRACE(std::string(name) + " of " + path);
      const size_t logged = ReadLog().size();
      Job<int> import([&] {
        LimitMemory();
        return run(path);
      });
      ASSERT_TRUE(Eventually([&] { return !import.Running(); })) << "hangs";
      EXPECT_EQ(import.Wait(), -1);
      EXPECT_GT(ReadLog().size(), logged) << "fails without a word";
    }
  }
  EXPECT_EQ(State(), before);
}

}  // namespace
