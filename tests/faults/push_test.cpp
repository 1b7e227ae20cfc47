// Pushes that meet what another process has left half done.

#include <zarvtarnwell/cluster/KvfileBuffer.h>
#include <zarvtarnwell/cluster/tarnwell_cluster.h>

#include <gmock/gmock.h>

#include "cluster/file_push/common.h"
#include "cluster/file_push/push_lock.h"
#include "push/memcached.h"
#include "support/cluster.h"
#include "support/database.h"

namespace {

// While this names a file, a pause of the C library's usleep, which is how SQLite waits for a lock
// that another process holds, first creates that file.
const char* note_a_wait_in = nullptr;

}  // namespace

// Takes the place of the C library's, for SQLite too.
extern "C" int usleep(useconds_t microseconds) {
  if (note_a_wait_in != nullptr) sandbox::WriteFile(note_a_wait_in, "");
  const timespec pause = {static_cast<time_t>(microseconds / 1000000),
                          static_cast<long>(microseconds % 1000000) * 1000};
  return nanosleep(&pause, nullptr);
}

namespace {

using namespace sandbox;
using namespace ZARV::ORVEXA_SERVER;
using namespace zarvtarnwell::file_push;

TEST(PushLock, OfAKilledHolderEndsAndOfALivingOneDoesNot) {
  const Cluster cluster(2);
  const auto can_lock = [](int attempts) {
    const AsPackageUser package_user;
    OrvexaServerBACKENDWrap backend;
    return PushLock(backend, UploadKey("list"), attempts).Check("list");
  };
  for (const size_t next : {0, 1}) {
    Job holder = cluster[0].Start([] {
      OrvexaServerBACKENDWrap backend;
      const PushLock lock(backend, UploadKey("list"), 1);
      if (lock.Check("list")) WriteFile("/tmp/held", "");
      pause();
    });
    cluster[0].Run([] {
      ASSERT_TRUE(Eventually([] { return Exists("/tmp/held"); }));
      Remove("/tmp/held");
    });
    EXPECT_FALSE(cluster[next].Run([&] { return can_lock(2); }));
    holder.Kill();
    ASSERT_TRUE(cluster[next].Run([&] { return can_lock(20); })) << "on node " << next;
  }
}

const std::string kSent = "/srv/sent.db";
const std::string kReceived = "/srv/received.db";

class DatabasePush : public testing::Test {
 protected:
  DatabasePush() {
    StartMemcached();
    for (const std::string& path : {kSent, kReceived}) {
      Sql(path,
          "CREATE TABLE t AS SELECT value, '" + path + "' AS v FROM generate_series(1, 5000)");
    }
  }

  // Changes every row, and runs a shell command when some are in the file and some are not.
  static void ChangeAndMidway(const std::string& path, const std::string& command) {
    RunProgram({"sqlite3", path}, "PRAGMA cache_size = 1; BEGIN; UPDATE t SET v = upper(v);\n" +
                                      (".system " + command) + "\nCOMMIT;\n");
  }

  static void KillInMidChange(const std::string& path) {
    ChangeAndMidway(path, "kill -9 $PPID");
    ASSERT_TRUE(Exists(path + "-journal"));
  }

  // Returns the verdict on the received database, and the values that its rows have.
  static std::string Push() {
    FileBuffer buffer("127.0.0.1", kBufferPort);
    EXPECT_TRUE(buffer.setFileContentToBuffer("content", kSent));
    EXPECT_TRUE(
        buffer.dumpFileContentFromBuffer("content", kReceived, {{kReceived, {.mode = 0644}}}));
    return Sql(kReceived, "PRAGMA integrity_check; SELECT v, count(*) FROM t GROUP BY v;");
  }
};

TEST_F(DatabasePush, TakesNothingFromAKilledWriterOnEitherSide) {
  for (const std::string& path : {kSent, kReceived}) {
    Sql(kReceived, "UPDATE t SET v = '" + kReceived + "';");
    KillInMidChange(path);
    EXPECT_EQ(Push(), "ok\n/srv/sent.db|5000") << path;
  }
}

// The writer finishes once the push has waited for it, or once the push is over without waiting.
TEST_F(DatabasePush, WaitsForAWriterInMidChange) {
  Job writer([] {
    ChangeAndMidway(kSent,
                    "touch /tmp/midway; until [ -e /tmp/waited ] || [ -e /tmp/pushed ]; do "
                    "sleep 0.01; done");
  });
  ASSERT_TRUE(Eventually([] { return Exists("/tmp/midway"); }));
  note_a_wait_in = "/tmp/waited";
  const std::string received = Push();
  note_a_wait_in = nullptr;
  WriteFile("/tmp/pushed", "");
  EXPECT_EQ(received, "ok\n/SRV/SENT.DB|5000");
  EXPECT_TRUE(Exists("/tmp/waited"));
  writer.Wait();
}

TEST_F(DatabasePush, ReplacesADamagedDatabase) {
  DamageSchema(kReceived);
  EXPECT_EQ(Push(), "ok\n/srv/sent.db|5000");
}

}  // namespace
