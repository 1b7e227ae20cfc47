/*
 * Times importing, exporting and resolving mail aliases, and importing and exporting access rules,
 * which live in SQLite databases. A Store describes either kind in the same terms, so two helpers
 * can build all the rows. AgainstTheShell compares an import with the sqlite3 shell storing the
 * same data, and AgainstATenth compares a piece of work with itself on a tenth of the rows. The
 * steps pass data through files at fixed paths, which lets one process prepare what another
 * measures.
 */
#include <zarvtarnwell/platform/os/text.h>
#include <zarvtarnwell/policy/access.h>
#include <zarvtarnwell/policy/alias.h>

#include "bench/bench.h"
#include "support/database.h"
#include "support/sandbox.h"
#include "support/settings.h"

namespace {

using namespace zarvtarnwell;
using bench::Require;

constexpr int kRows = 100000;
constexpr int kRuns = 3;
// Where the writers leave the text that the imports read.
constexpr char kUpload[] = "/tmp/upload";

// Writes an aliases file with that many members, and returns the statements that store the same.
// Each alias has a user, three addresses and, but for the first of ten, a nested alias.
std::string WriteAliases(int members) {
  std::string file;
  std::string sql = "BEGIN;\n";
  for (int i = 0; i < members; ++i) {
    // Five members go to each alias: 5 to 9 belong to list000001.
    const int alias = i / 5;
    MemberInfo row = {StringPrintf("person%06d@example.test", i), kMemberExternal};
    if (i % 5 == 0) row = {"bob", kMemberUser};
    // An alias nests the one before it, so there are no cycles. Every tenth has none and ends the
    // chain: list000019 leads through nine steps to list000010, which holds no other list.
    if (i % 5 == 1 && alias % 10 != 0) row = {StringPrintf("list%06d", alias - 1), kMemberAlias};
    // The first member of five starts a new line with the alias name, and the other four follow
    // after commas.
    file += (i % 5 == 0 ? StringPrintf("\nlist%06d: ", alias) : ", ") + row.member;
    sql += StringPrintf("INSERT INTO alias_info_table VALUES ('list%06d', '%s', %d, 1);\n", alias,
                        row.member.c_str(), row.type);
  }
  sandbox::WriteFile(kUpload, file);
  return sql + "COMMIT;\n";
}

void EmptyAliases() {
  sandbox::ServeAccounts();
  sandbox::Remove(kAliasDb);
  // Loading creates the database anew. The shell's inserts need its table to be there.
  Require(Alias(kAliasDb).load() == 0, "creating the database");
}

void ImportAliases() {
  // A new object for each run, so nothing that an earlier run loaded is used again.
  Alias aliases(kAliasDb);
  Require(aliases.load() == 0 && aliases.ImportAlias(kUpload, 1) == 0, "the import");
}

void ExportAliases() {
  Alias aliases(kAliasDb);
  Require(aliases.load() == 0 && aliases.ExportAlias("/tmp/aliases", 1) == 0, "the export");
}

void ResolveAliases() {
  Alias aliases(kAliasDb);
  Require(aliases.load() == 0, "loading");
  std::list<std::string> recipients;
  // The cost includes following the nested lists, up to nine deep.
  for (const DomainAlias& alias : aliases.getAliasList()) {
    Require(aliases.getWithoutAliasList(alias, recipients) == 0 && !recipients.empty(),
            "resolving");
  }
}

// The same for access rules.
std::string WriteRules(int rules) {
  std::string file;
  std::string sql = "BEGIN;\n";
  for (int i = 0; i < rules; ++i) {
    file += StringPrintf("host%06d.example.test REJECT\n", i);
    sql += StringPrintf(
        "INSERT OR REPLACE INTO access_table VALUES (2, 'host%06d.example.test', 0, 2);\n", i);
  }
  sandbox::WriteFile(kUpload, file);
  return sql + "COMMIT;\n";
}

void EmptyRules() {
  sandbox::Remove(kSettingsDBPath);
  Require(Access(kSettingsDBPath).dbInit() == 0, "creating the database");
}

void ImportRules() {
  Access rules(kSettingsDBPath);
  Require(rules.dbInit() == 0 && rules.importAccess(Type::kSender, kUpload) == 0, "the import");
}

void ExportRules() {
  Access rules(kSettingsDBPath);
  Require(rules.dbInit() == 0 && rules.exportAccess(Type::kSender, "/tmp/access") == 0,
          "the export");
}

// `write_upload` writes the upload file and returns SQL for the same rows, `empty` leaves a new
// database, and `import` reads the upload into it. Both of the others must therefore have run
// before `import`.
struct Store {
  const char* database;
  const char* table;
  std::string (*write_upload)(int rows);
  void (*empty)();
  void (*import)();
};

constexpr Store kAliases = {kAliasDb, "alias_info_table", WriteAliases, EmptyAliases,
                            ImportAliases};
constexpr Store kRules = {kSettingsDBPath, "access_table", WriteRules, EmptyRules, ImportRules};

bench::Row AgainstTheShell(const std::string& work, const Store& store) {
  // The lambda keeps a reference to `store` until main runs the row, so the argument must have
  // static storage, as kAliases and kRules have. A temporary would be gone by then.
  return {work, "the sqlite3 shell, one transaction", 2, [&store](bench::Timings& timings) {
            const std::string sql = store.write_upload(kRows);
            timings.Ours(kRuns, store.import, store.empty);
            const std::string count = std::string("SELECT count(*) FROM ") + store.table;
            // Checks what the last import left, before the reference empties the database.
            Require(std::stoi(sandbox::Sql(store.database, count)) >= kRows, "storing every row");
            timings.Reference(
                kRuns, [&] { sandbox::Sql(store.database, sql); }, store.empty);
          }};
}

// An import starts from an empty database. Anything else starts from a full one, which another
// process fills, so that its memory is not there to be used again.
bench::Row AgainstATenth(const std::string& name, const Store& store, void (*work)()) {
  // Ten times the rows at the same cost per row give a ratio near 10, and the bound is 15.
  return {name, "a tenth of the rows", 15, [&store, work](bench::Timings& timings) {
            const auto set_up = [&](int rows) {
              sandbox::Job([&] {
                store.write_upload(rows);
                store.empty();
                // The pointer tells whether the work is the import itself. If so, the upload is
                // ready and the database stays empty for it.
                if (work != store.import) store.import();
              }).Wait();
            };
            // Passed as the preparation, so it runs again before every run and stays out of the
            // time.
            timings.Ours(kRuns, work, [&] { set_up(kRows); });
            timings.Reference(kRuns, work, [&] { set_up(kRows / 10); });
            // The shift binds before the comparison: 200 << 20 is 209,715,200 bytes.
            Require(timings.peak_bytes < 200 << 20, "staying under 200 MiB");
          }};
}

const bench::Row kPolicyRows[] = {
    AgainstTheShell("import 100,000 alias members", kAliases),
    AgainstTheShell("import 100,000 access rules", kRules),
    AgainstATenth("alias import, 100,000 members", kAliases, ImportAliases),
    AgainstATenth("alias export, 100,000 members", kAliases, ExportAliases),
    AgainstATenth("resolve every alias, 100,000 members", kAliases, ResolveAliases),
    AgainstATenth("access import, 100,000 rules", kRules, ImportRules),
    AgainstATenth("access export, 100,000 rules", kRules, ExportRules),
};

}  // namespace
