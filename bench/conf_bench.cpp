/*
 * Times loading and saving mail settings and importing an anti-spam list, with a plain tool or
 * plain file reads as the reference. The functions build their own node or cluster, do the set-up
 * untimed and then fill in the Timings; the array at the end gives them to the table with their
 * bounds. SaveSmtpSettings is the shared start of the first two, which need a store that already
 * holds settings.
 */
#include <zarvtarnwell/conf/smtp.h>
#include <zarvtarnwell/conf/spam.h>
#include <zarvtarnwell/platform/os/json.h>
#include <zarvtarnwell/platform/package/paths.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "bench.h"
#include "support/cluster.h"
#include "support/sandbox.h"

using namespace sandbox;
using namespace zarvtarnwell;
using bench::Require;
using bench::Timings;

namespace {

// Returns the paths of the store files that this made.
std::vector<std::string> SaveSmtpSettings(SmtpConf& smtp) {
  MakeOneNodeCluster();
  // What the save adds is found by comparing the directory before and after it. The binary search
  // below needs this list to be sorted.
  const std::vector<std::string> before = ListDirectory(kStoreDir);
  smtp.smtp_relay_password = "a relay password";
  smtp.virtual_multiple_domain = "1/example.org";
  smtp.AddDomain("example.org");
  Require(smtp.SaveSettings() == 0, "the first save");

  std::vector<std::string> paths;
  for (const std::string& name : ListDirectory(kStoreDir)) {
    // A hidden name is a replacement on its way in, which is gone a moment later.
    if (!name.starts_with('.') && !std::ranges::binary_search(before, name)) {
      paths.push_back(kStoreDir + name);
    }
  }
  return paths;
}

void LoadSettings(Timings& timings) {
  SmtpConf smtp;
  const std::vector<std::string> paths = SaveSmtpSettings(smtp);
  timings.Ours(501, [&] { Require(smtp.LoadSettings() == 0, "the load"); });
  // The least that a load could do: open the same files and read them, up to 4096 bytes of each. A
  // failed open gives -1, which makes read fail and so the row. An empty file fails it as well.
  timings.Reference(501, [&] {
    for (const std::string& path : paths) {
      char buffer[4096];
      const int fd = open(path.c_str(), O_RDONLY);
      Require(read(fd, buffer, sizeof buffer) > 0, "the read");
      close(fd);
    }
  });
}

void SaveUnchanged(Timings& timings) {
  SmtpConf smtp;
  // The object that has just been saved is saved again below, so no field differs from the store.
  SaveSmtpSettings(smtp);
  // Unchanged is what the backend holds, so the save asks it, once: the fields and the lists are
  // one batch.
  timings.Ours(101, [&] { Require(smtp.SaveSettings() == 0, "the save"); });
  // The ping covers starting a process, connecting, logging in and one round trip.
  timings.Reference(101, [] {
    MustRun({"redis-cli", "-p", std::to_string(kBackendPort), "--no-auth-warning", "-a",
             kBackendPassword, "ping"});
  });
}

// One key changes while the only replica is stopped, so that every write that waits for it waits
// out the bound. The reference is that bound, as the master keeps it: one write and its WAIT.
void SaveWithAReplicaAway(Timings& timings) {
  const Cluster cluster(2);
  cluster[0].Run([] {
    SmtpConf smtp;
    // Everything is stored while the replica still answers, so that the timed saves differ from
    // the store in the port alone.
    Require(smtp.LoadSettings() == 0 && smtp.SaveSettings() == 0, "the first save");
  });
  const pid_t replica = cluster[1].Run([] {
    const std::string info =
        MustRun({"redis-cli", "-p", std::to_string(kBackendPort), "--no-auth-warning", "-a",
                 kBackendPassword, "info", "server"});
    // The label "process_id:" is 11 characters long, so the number begins right after it. The id
    // is looked up and used inside the same node.
    return static_cast<pid_t>(std::stol(info.substr(info.find("process_id:") + 11)));
  });
  // A stopped process keeps its connections open but acknowledges nothing.
  cluster[1].Run([&] { Require(kill(replica, SIGSTOP) == 0, "stopping the replica"); });

  const auto [ours, reference] = cluster[0].Run([] {
    SmtpConf smtp;
    Require(smtp.LoadSettings() == 0, "the load");
    const double save = bench::MedianSeconds(5, [&] {
      // Makes every save a real change. Any other port first becomes 2525, and after that the
      // value goes back and forth between 2526 and 2525.
      smtp.smtp_port = smtp.smtp_port == 2525 ? 2526 : 2525;
      Require(smtp.SaveSettings() == 0, "the save");
    });
    const double wait = bench::MedianSeconds(5, [] {
      // WAIT returns once one replica has the write or after 1000 ms. With the replica stopped it
      // takes the full second, so a save that waited twice would give a ratio near 2 and miss its
      // bound of 1.5.
      MustShell("redis-cli -p " + std::to_string(kBackendPort) + " --no-auth-warning -a " +
                    kBackendPassword,
                "SET bench-wait x\nWAIT 1 1000\n");
    });
    return std::array{save, wait};
  });
  timings.our_seconds = ours;
  timings.reference_seconds = reference;
  cluster[1].Run([&] { Require(kill(replica, SIGCONT) == 0, "starting the replica again"); });
}

// Writes the same 100,000 addresses twice, as JSON for our import and as SQL for the shell.
void ImportEntries(Timings& timings) {
  constexpr int kEntries = 100000;
  Json::Value document;
  // In one transaction SQLite commits once. Without it, every insert would be a commit of its own.
  std::string script = "begin;\n";
  for (int i = 0; i < kEntries; ++i) {
    const std::string name = "user" + std::to_string(i) + "@example.org";
    document["blacklist"]["from"]["address"].append(name);
    script +=
        "insert or replace into blackwhite_table (name_type, name, type, blackwhite) values ('1', "
        "'" +
        name + "', '0', '1');\n";
  }
  WriteFile("/tmp/lists.json", StyledJson(document));
  WriteFile("/tmp/lists.sql", script + "commit;\n");

  Spam::Spam* spam = Spam::Spam::getInstance(kSettingsDBPath);
  Require(spam, "the spam filter object");
  // Run before each timed import on both sides and not counted, so that a run adds rows to an
  // empty table and does not replace those of the run before.
  const auto empty = [] { MustRun({"sqlite3", kSettingsDBPath, "delete from blackwhite_table"}); };
  timings.Ours(
      5, [&] { Require(spam->importBlackWhite("/tmp/lists.json") == 0, "the import"); }, empty);
  // Has to come before the reference, which empties and fills the same table.
  Require(spam->countQueryData({}) == kEntries, "every entry");
  timings.Reference(
      5,
      [] {
        MustRun({"sqlite3", kSettingsDBPath, ".read /tmp/lists.sql"});
      },
      empty);
}

// Constructing the elements is what registers them; nothing reads the array itself.
const bench::Row kRows[] = {
    {"SmtpConf::LoadSettings", "open and read its files", 5, LoadSettings},
    {"SmtpConf::SaveSettings, nothing changed", "one redis-cli run", 1, SaveUnchanged},
    {"a save with one replica away", "the replicas' bound itself", 1.5, SaveWithAReplicaAway},
    {"import 100,000 anti-spam entries", "sqlite3, one transaction", 2, ImportEntries},
};

}  // namespace
