// Every kind of write, with its writer killed and with its disk full.

#include <zarvtarnwell/cluster/KvfileBuffer.h>
#include <zarvtarnwell/cluster/config_store.h>
#include <zarvtarnwell/conf/settings_db.h>
#include <zarvtarnwell/platform/package/paths.h>
#include <zarvtarnwell/policy/sender_quota.h>

#include <gmock/gmock.h>
#include <signal.h>
#include <sys/mman.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "core/postfix_table.h"
#include "support/cluster.h"
#include "support/database.h"
#include "support/sandbox.h"

namespace {

using namespace sandbox;
using namespace testing;
using namespace zarvtarnwell;
using ZARV::ORVEXA_SERVER::FileBuffer;

constexpr int kRows = 2000;
constexpr int kTorn = -1;

const std::string kTable = "/srv/tables/table";
const std::string kReceived = "/srv/received/file";

// Every row names the version, so that no mixture of two versions is a version.
std::string Rows(int version) {
  std::string rows;
  for (int row = 0; row < kRows; ++row) {
    rows += std::to_string(10000 + row) + "\t" + std::to_string(version) + "\n";
  }
  return rows;
}

int VersionOf(const std::string& rows) {
  const int version = std::atoi(rows.c_str() + (rows.find('\t') + 1));
  return rows == Rows(version) ? version : kTorn;
}

bool WriteSetting(int version) { return mailConfSet("banner", Rows(version)) == 0; }

std::vector<int> ReadSetting() {
  std::string rows;
  mailConfGet("banner", rows);
  return {VersionOf(rows)};
}

bool ExportTable(int version) {
  PostfixTable table(kTable);
  for (int row = 0; row < kRows; ++row) {
    table.Add(std::to_string(10000 + row), std::to_string(version), '\t');
  }
  return table.Commit() && table.Compile() == 0;
}

std::vector<int> ReadTable() {
  const Outcome answers = Shell("cut -f1 | " + std::string(kPostmap) + " -q - " + kTable, Rows(0));
  return {VersionOf(ReadFile(kTable)), VersionOf(answers.out)};
}

bool ChangeList(int version) {
  std::list<SenderQuota::Setting> quotas;
  for (int row = 0; row < kRows; ++row) quotas.push_back({std::to_string(10000 + row), version});
  return SenderQuota::SetList(quotas) == 0;
}

std::vector<int> ReadList() {
  EXPECT_EQ(Sql(kSettingsDBPath, "PRAGMA integrity_check;"), "ok");
  return {VersionOf(Sql(kSettingsDBPath,
                        "SELECT sender || char(9) || quota FROM sender_quota_table ORDER BY 1;") +
                    "\n")};
}

bool ReceiveFile(int version) {
  WriteFile("/tmp/sent", Rows(version));
  FileBuffer buffer("127.0.0.1", FileBuffer::kPort);
  return buffer.setFileContentToBuffer("content", "/tmp/sent") &&
         buffer.dumpFileContentFromBuffer("content", kReceived, {{kReceived, {.mode = 0644}}});
}

std::vector<int> ReadReceived() { return {VersionOf(ReadFile(kReceived))}; }

struct Road {
  const char* name;
  const char* directory;
  bool (*write)(int version);
  std::vector<int> (*read)();  // the version of each file, as its consumer finds it
};

const Road kRoads[] = {
    {"Setting", kStoreDir, WriteSetting, ReadSetting},
    {"TableExport", "/srv/tables", ExportTable, ReadTable},
    {"ListChange", kEtcDir, ChangeList, ReadList},
    {"FileReceive", "/srv/received", ReceiveFile, ReadReceived},
};

class Writer : public TestWithParam<Road> {
 protected:
  Writer() {
    MakeOneNodeCluster();
    MakeDirectory(road_.directory);
  }

  void ExpectWriteWorks(int version) const {
    ASSERT_TRUE(road_.write(version));
    EXPECT_THAT(road_.read(), Each(version));
  }

  const Road& road_ = GetParam();
};

INSTANTIATE_TEST_SUITE_P(, Writer, ValuesIn(kRoads),
                         [](const auto& info) { return info.param.name; });

// What a writer tells the test, up to its last moment.
struct Progress {
  std::atomic<pid_t> group;
  std::atomic<int> done;
  std::atomic<std::chrono::steady_clock::rep> began;  // the start of the write under way
};

// The share of a write after which round `round` kills it: 1/2, 1/4, 3/4, 1/8, ..., so that every
// first few rounds, as many as a slow machine has time for, spread over the whole write.
double ShareOfAWrite(int round) {
  double share = 0;
  double step = 0.5;
  for (int bits = round + 1; bits > 0; bits /= 2, step /= 2) {
    if (bits % 2 != 0) share += step;
  }
  return share;
}

TEST_P(Writer, KilledAtAnyMomentLeavesOldOrNewAndBlocksNobody) {
  constexpr int kRounds = 15;
  void* const shared =
      mmap(nullptr, sizeof(Progress), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(shared, MAP_FAILED);
  Progress& progress = *new (shared) Progress{0, 0, 0};
  using Clock = std::chrono::steady_clock;

  // A slow machine plays fewer rounds.
  const auto end = Clock::now() + std::chrono::seconds(20);
  for (int round = 0; round < kRounds && Clock::now() < end && !HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    progress.group = 0;
    const auto began = Clock::now();
    ASSERT_TRUE(road_.write(progress.done += 2));
    const auto one_write = Clock::now() - began;
    EXPECT_THAT(road_.read(), Each(progress.done.load()));

    const int before = progress.done;
    Job writer([&] {
      // The programs that it runs are to die with it.
      progress.group = Must(setsid(), "setsid");
      for (;;) {
        progress.began = Clock::now().time_since_epoch().count();
        if (!road_.write(progress.done + 1)) break;
        ++progress.done;
      }
      ADD_FAILURE() << "a write failed";
    });
    // The kill is timed from the start of a write, the writer's second, which is under way.
    ASSERT_TRUE(Eventually([&] { return progress.group != 0 && progress.done > before; }));
    const Clock::time_point under_way{Clock::duration(progress.began.load())};
    std::this_thread::sleep_until(
        under_way + std::chrono::duration_cast<Clock::duration>(one_write * ShareOfAWrite(round)));
    Must(kill(-progress.group, SIGKILL), "kill");
    ASSERT_TRUE(Eventually([&] { return !writer.Running(); }));
    const int done = progress.done;
    EXPECT_THAT(road_.read(), Each(AnyOf(done, done + 1)));
  }
  ExpectWriteWorks(progress.done + 2);
}

// With more and more room, the disk runs out at each step of the write in turn.
TEST_P(Writer, OnAFullDiskSaysSoAndLeavesOldOrNew) {
  constexpr size_t kDiskSize = 4 << 20;
  const FullDisk disk(road_.directory, kDiskSize);
  const std::string filler = road_.directory + std::string("/filler");
  int version = 1;
  ExpectWriteWorks(version);

  for (const size_t room : {0, 8 << 10, 24 << 10, 48 << 10, 96 << 10, 1 << 20}) {
    SCOPED_TRACE(std::to_string(room) + " bytes free");
    WriteFile(filler, std::string(std::filesystem::space(road_.directory).available - room, 'x'));
    const int old = version++;
    const bool written = road_.write(version);
    EXPECT_FALSE(written && room == 0);
    EXPECT_THAT(road_.read(), Each(AnyOf(version, written ? version : old)));
    Remove(filler);
    ExpectWriteWorks(++version);
  }
  EXPECT_TRUE(Eventually([&] {
    return Value(ListDirectory(road_.directory), Each(Not(HasSubstr(".tmp-"))));
  })) << "a failed write keeps room that it took";
}

TEST(CompiledTable, OutlivesAPostmapThatBreaksOff) {
  MakeDirectory("/srv/tables");
  ASSERT_TRUE(ExportTable(1));
  // Stops it at its first page, and with some of its pages written.
  for (const std::string kibibytes : {"1", "32"}) {
    {
      const FakeProgram postmap("/usr/sbin/postmap",
                                "ulimit -c 0 -f " + kibibytes + R"(; exec "$REAL" "$@")");
      EXPECT_FALSE(ExportTable(2));
    }
    EXPECT_THAT(ReadTable(), ElementsAre(2, 1));
    EXPECT_THAT(ListDirectory("/srv/tables"), ElementsAre("table", "table.db"));
  }
}

}  // namespace
