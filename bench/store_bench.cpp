// The backend utility, and the way of a setting through a cluster.

#include <zarvtarnwell/cluster/config_store.h>
#include <zarvtarnwell/platform/os/subprocess.h>
#include <zarvtarnwell/platform/package/paths.h>

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <memory>

#include "bench/bench.h"
#include "support/cluster.h"
#include "support/sandbox.h"

namespace {

using namespace sandbox;
using zarvtarnwell::Argv;

constexpr int kRuns = 101;

// Fails the row with the program's name if the exit status is not 0.
void Run(const Argv& argv) { bench::Require(zarvtarnwell::RunCommand(argv) == 0, argv[0]); }

// Starts one process per call, as RedisCli does, so the rows compare whole runs of both programs.
void Utility(const char* command, const std::string& key, const Argv& more = {}) {
  Argv argv = {
      zarvtarnwell::kBackendUtility, "backend-command", "--command", command, "--key", key};
  argv.insert(argv.end(), more.begin(), more.end());
  Run(argv);
}

void RedisCli(const Argv& command) {
  const std::string port = std::to_string(zarvtarnwell::kBackendPort);
  // With -e, an error reply gives a failing exit status. Without it, a refused command would pass
  // as a success.
  Argv argv = {"/usr/bin/redis-cli", "-e", "-p", port, "--no-auth-warning", "-a", kBackendPassword};
  argv.insert(argv.end(), command.begin(), command.end());
  Run(argv);
}

// Written straight into Redis, because the utility would take minutes; it checks the last one.
void FillBackend(int keys) {
  // The script names no keys, so the count arrives as ARGV[1]. It writes a value and an index
  // entry per key, all with score 0, which makes Redis order the index by name. The two calls
  // after it check that the utility finds both.
  RedisCli({"eval",
            "for i = 1, tonumber(ARGV[1]) do"
            "  redis.call('SET', 'key:filler/' .. i, 'v');"
            "  redis.call('ZADD', 'index', 0, 'filler/' .. i) "
            "end",
            "0", std::to_string(keys)});
  Utility("get", "filler/" + std::to_string(keys));
  Utility("exist", "filler");
}

// The utility has to stay within 0.6 of the time of redis-cli, although either one starts a
// process and sends one command.
const bench::Row command("one backend command", "redis-cli", 0.6, [](bench::Timings& timings) {
  MakeOneNodeCluster();
  timings.Ours(kRuns, [] { Utility("set", "task_queue/a/b", {"--value", "v", "--ttl", "0"}); });
  timings.Reference(kRuns, [] { RedisCli({"set", "k", "v"}); });
});

const bench::Row directory("backend exist and list among 100,000 keys", "among 100", 2,
                           [](bench::Timings& timings) {
                             MakeOneNodeCluster();
                             // The directory that is looked up holds the same three keys in both
                             // measurements. Only the number of other keys changes.
                             for (const char* key : {"small/a", "small/b", "small/c"}) {
                               Utility("set", key, {"--value", "v", "--ttl", "0"});
                             }
                             const auto look = [] {
                               Utility("exist", "small");
                               Utility("list", "small");
                             };
                             // The small filling comes first because keys are only added. The
                             // second call writes the first 100 again and adds the rest.
                             FillBackend(100);
                             timings.Reference(kRuns, look);
                             FillBackend(100'000);
                             timings.Ours(kRuns, look);
                           });

// The time from the call of mailConfSet on one replica until the other two nodes have the value.
void MeasureSpread(bench::Timings& timings) {
  const Cluster cluster(3);
  // The number of times that a watcher has seen the next value, shared with the nodes' processes.
  void* const page = mmap(nullptr, sizeof(std::atomic<int>), PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  bench::Require(page != MAP_FAILED, "shared memory");
  // The counter lives in the shared page, as an ordinary variable would be a separate copy in each
  // process. construct_at starts it at 0 before any watcher runs.
  std::atomic<int>& sightings = *std::construct_at(static_cast<std::atomic<int>*>(page), 0);

  const auto watch = [&] {
    std::string value;
    // Adds one sighting per round, after the value has been seen. Testing for the exact value is
    // enough, because the writer sets the next one only when both watchers have seen this one. A
    // failed get counts as not there yet.
    for (int round = 1; round <= kRuns; ++round, ++sightings) {
      while (mailConfGet("note", value) < 0 || value != std::to_string(round)) usleep(100);
    }
  };
  // Started before the first write, on the two nodes that do not write.
  const Job on_master = cluster[0].Start(watch);
  const Job on_replica = cluster[2].Start(watch);

  timings.our_seconds = cluster[1].Run([&] {
    int round = 0;
    const auto await = [&] {
      // Two watchers make two sightings a round, so round 3 is over at 6. The limit of 200,000
      // polls of 50 us gives up after 10 seconds or a little more.
      for (int polls = 0; sightings < 2 * round; ++polls) {
        bench::Require(polls < 200'000, "the value's arrival");
        usleep(50);
      }
    };
    // The number of runs must equal the watchers' rounds. With fewer, they would go on waiting for
    // a value that never comes.
    return bench::MedianSeconds(kRuns, [&] {
      bench::Require(mailConfSet("note", std::to_string(++round)) == 0, "mailConfSet");
      await();
    });
  });
  // Runs on the writing node. The key need not exist, as a missing one is not an error to
  // redis-cli.
  timings.reference_seconds = cluster[1].Run([] {
    return bench::MedianSeconds(kRuns, [] { RedisCli({"get", "k"}); });
  });
}

const bench::Row spread("a setting reaches two other nodes", "redis-cli", 5, MeasureSpread);

}  // namespace
