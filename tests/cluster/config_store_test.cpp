/*
 * Checks how a setting is written to the shared backend and to this node's JSON store, and what is
 * left when either write fails. The tests go up in layers: dumpMailConfToFile on one file,
 * mailConfSet for single keys and batches on one or several nodes, then the settings class and the
 * rule lists on top. Failures are made from outside, by stopping servers, filling the disk,
 * replacing the utility or dropping replication traffic. The log and the recorded utility calls
 * show what was tried, InStore and InBackend what was kept.
 */
#include <zarvtarnwell/cluster/basic_config.h>
#include <zarvtarnwell/conf/smtp.h>
#include <zarvtarnwell/platform/os/json.h>

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <csignal>
#include <deque>
#include <functional>
#include <new>
#include <sstream>

#include "store_support.h"

namespace {

// Set by a test to make a single fsync throw. It clears itself when used.
std::atomic<bool> next_fsync_throws = false;

}  // namespace

// Takes the place of the C library's, for the library under test too. No fault from outside makes a
// write throw, short of using up the machine's memory.
extern "C" int fsync(int fd) {
  // The exchange reads and clears in one step, so of several threads that sync at once exactly one
  // throws.
  if (next_fsync_throws.exchange(false)) throw std::bad_alloc();
  // Goes to the kernel directly, since a call to fsync would end up here again.
  return static_cast<int>(syscall(SYS_fsync, fd));
}

namespace {

using namespace sandbox;
using namespace zarvtarnwell;
using namespace ZARV::ORVEXA_SERVER;
using testing::Contains;
using testing::Each;
using testing::ElementsAre;
using testing::IsEmpty;
using testing::Not;
using testing::Pair;

using Batch = std::map<std::string, std::string>;

// Changes one member of the store file named "file". The result is 1 if the file was written, 0 if
// nothing had to change, and -1 on failure.
int Dump(const std::string& key, const std::string& value, bool remove = false,
         MailConfChangeCallback callback = nullptr) {
  return dumpMailConfToFile("file", key, value, remove, true, kStoreDir, 0, false, callback);
}

TEST(StoreFile, ChangesOneMemberAndSaysWhetherItWrote) {
  EXPECT_EQ(Dump("a", "1"), 1);
  // The file was made before the switch to the package's user below, yet belongs to that user, so
  // both can go on writing it.
  EXPECT_EQ(OwnerOf(StorePath("file")), "Orvexa-Server:Orvexa-Server");
  EXPECT_EQ(ModeOf(StorePath("file")), 0644);

  const AsPackageUser user;
  EXPECT_EQ(Dump("catch_all-1", "2"), 1);
  // Removing a member that is not there is no error and writes nothing.
  EXPECT_EQ(Dump("missing", "", true), 0);
  // The callback can stop a change: 0 ends the call without a write and without an error, and a
  // negative number comes back as -1 whatever its size. The value of "a" stays "1" through both.
  EXPECT_EQ(Dump("a", "3", false, [](auto&, auto&, auto&, bool, int, bool) { return 0; }), 0);
  EXPECT_EQ(Dump("a", "3", false, [](auto&, auto&, auto&, bool, int, bool) { return -5; }), -1);
  EXPECT_EQ(ReadFile(StorePath("file")), "{\"a\":\"1\",\"virtual_domain/catch_all-1\":\"2\"}\n");
  EXPECT_EQ(Dump("catch_all-1", "", true), 1);
  EXPECT_EQ(ReadFile(StorePath("file")), "{\"a\":\"1\"}\n");
}

TEST(StoreFile, AFailedWriteLeavesTheFileAsItWas) {
  // Cut-off text, valid JSON that is no object, and an empty file. None is treated as an empty
  // store, since that would wipe the other settings on the next write.
  for (const char* damaged : {"{\"a\":", "[1]", ""}) {
    WriteFile(StorePath("file"), damaged);
    // All rounds expect the same message, so the previous one must go first.
    ClearLog();
    EXPECT_EQ(Dump("a", "1"), -1);
    EXPECT_TRUE(Logged("Failed to parse Json value of " + StorePath("file")));
    EXPECT_EQ(ReadFile(StorePath("file")), damaged);
  }

  WriteFile(StorePath("file"), "{}");
  {
    const FullDisk full(kStoreDir);
    EXPECT_EQ(Dump("a", "1"), -1);
    EXPECT_TRUE(Logged("Failed to write to file"));
  }
  // Without the directory for its lock the write is refused, not done unlocked.
  Remove("/run/lock/orvexa_server");
  EXPECT_EQ(Dump("a", "1"), -1);
  EXPECT_TRUE(Logged("Failed to lock"));
  EXPECT_EQ(ReadFile(StorePath("file")), "{}");
  // No temporary file is left beside the store after any of the failures.
  EXPECT_THAT(ListDirectory(kStoreDir), ElementsAre("file"));
}

TEST(StoreFile, SeveralWritersLoseNoMemberAndAReaderSeesWholeFiles) {
  constexpr int kWriters = 6;
  constexpr int kKeysEach = 40;
  const std::string value(300, 'v');
  // Set before the writers start, so the reader below may expect it at every moment. Any other
  // answer means that it saw a half-written or replaced file.
  ASSERT_EQ(mailConfSet("tarnwell_id-0", value, false), 0);

  std::deque<Job<>> writers;
  for (int writer = 0; writer < kWriters; ++writer) {
    writers.emplace_back([&] {
      // Every second writer runs as the package's user, so lock and file have to stay usable for
      // both.
      std::optional<AsPackageUser> user;
      if (writer % 2) user.emplace();
      for (int i = 1; i <= kKeysEach; ++i) {
        // The numbers do not overlap: writer 0 has 1 to 40, writer 5 has 201 to 240, and 0 is the
        // reader's.
        const std::string id = "tarnwell_id-" + std::to_string(writer * kKeysEach + i);
        ASSERT_EQ(mailConfSet(id, value, false), 0);
      }
    });
  }
  for (Job<>& writer : writers) {
    while (writer.Running()) ASSERT_EQ(InStore("tarnwell_id-0"), value);
    writer.Wait();
  }
  // All writers share one file, so a lost update shows as a missing member: 6 times 40 and the
  // reader's one make 241.
  EXPECT_EQ(ReadJsonFile(StorePath("mapping_table")).value().size(), kWriters * kKeysEach + 1u);
}

TEST(StoreFile, AnOrdinaryUserCannotHoldItsLock) {
  // The first write creates the lock file, which must exist before anyone can try it.
  ASSERT_EQ(Dump("a", "1"), 1);
  const auto can_lock = [](const std::string& user) {
    const char* const lock = "/run/lock/orvexa_server/mailconf-file";
    return RunProgram({"runuser", "-u", user, "--", "flock", lock, "true"}).status == 0;
  };
  EXPECT_TRUE(can_lock(kPackageUser));
  EXPECT_FALSE(can_lock("alice"));
}

TEST(WriteThrough, AnyTextReachesBackendAndStore) {
  MakeOneNodeCluster();
  const AsPackageUser user;
  // The values are passed as program arguments, so one that looks like an option, an empty one and
  // one with bytes that are not UTF-8 must all arrive unchanged. The longest has 131071
  // characters, which with its terminator is just what Linux allows for a single argument.
  for (const std::string& value : std::vector<std::string>{"--ttl", "", " two\nlines \"\\ \xff\n",
                                                           std::string(128 * 1024 - 1, 'x')}) {
    ASSERT_EQ(mailConfSet_c("note", value.c_str()), 0);
    EXPECT_TRUE(mailConfCheckKeyValue("note", value.c_str()));
    EXPECT_EQ(InBackend("note"), value);
  }
}

TEST(WriteThrough, WhatTheBackendDoesNotTakeChangesNothing) {
  MakeOneNodeCluster();
  ASSERT_EQ(mailConfSet("note", "old"), 0);

  // One character more than the longest argument allowed, so it is refused before anything is
  // written.
  EXPECT_EQ(mailConfSet("note", std::string(128 * 1024, 'x')), -1);
  EXPECT_TRUE(Logged("The value of key [note] is too large"));
  {
    // The script says healthy, while the cache cannot be made to, and fails every other command
    // (1 would be an answer: set_if_changed found the value held).
    ControlDispatcher("stop");
    // Without the cached state, health has to be asked of the script, which says yes.
    Remove(kServiceStatusDir);
    const FakeProgram utility(kBackendUtility, "[[ $1 == health ]] || exit 3");
    EXPECT_EQ(mailConfSet("note", "new"), -1);
    EXPECT_TRUE(Logged("Update conf set key to backed failed [note]"));
  }
  EXPECT_EQ(InBackend("note"), "old");

  StopBackend();
  EXPECT_EQ(mailConfSet("note", "new"), -1);
  EXPECT_TRUE(Logged("cluster not health 0"));
  // The backend refused both writes, so the store must not have run ahead of it.
  EXPECT_EQ(InStore("note"), "old");
}

TEST(WriteThrough, LocalAndExemptKeysAreSetWithoutACluster) {
  // Every call to the utility fails, as it would without a cluster.
  const FakeProgram utility(kBackendUtility, "exit 3");
  EXPECT_EQ(mailConfSet("note", "local", false), 0);
  EXPECT_EQ(InStore("note"), "local");
  EXPECT_THAT(utility.Calls(), IsEmpty());

  // The second round sets the same value again and still sends its event, so two are expected.
  // That sending fails with 3 does not make the set fail.
  for (int repeat = 0; repeat < 2; ++repeat)
    EXPECT_EQ(mailConfSet(Batch{{kMasterBalancerKey, "me"}}), 0);
  EXPECT_EQ(InStore(kMasterBalancerKey), "me");
  const auto event = ElementsAre("sendDisaptcherEvent", "-type", "TREE", "-tree", "balancer",
                                 "-key", "balancer_master_node");
  EXPECT_THAT(utility.Calls(), ElementsAre(event, event));
  EXPECT_TRUE(Logged("Failed to send notify [TREE] [balancer] [balancer_master_node] ret:[3]"));
}

TEST(WriteThrough, ABatchStoresWhatItCanAndLogsNoPassword) {
  MakeOneNodeCluster();
  // These three store files cannot be parsed, so their keys fail while the others go through. The
  // file of "c" is a sound object whose member is merely of the wrong kind, and it is replaced.
  for (const char* damaged : {"b", "my_password", "relays"}) WriteFile(StorePath(damaged), "{");
  WriteFile(StorePath("c"), R"({"c":["not a text"]})");
  EXPECT_EQ(mailConfSet(Batch{{"a", "1"},
                              {"b", "2"},
                              {"c", "3"},
                              {"my_password", "hunter2"},
                              {"relays", R"({"auth_password":"hunter2"})"}}),
            -1);
  // "a" is stored, "b" did not even reach the backend, and "c" is there with its new value.
  EXPECT_EQ(InStore("a") + InBackend("b") + InBackend("c"), "1(unset)3");
  // An ordinary value is written to the log. One whose key or whose own members name a password is
  // left out of it.
  EXPECT_TRUE(Logged("Failed to set key b, val: 2"));
  EXPECT_TRUE(Logged("Failed to set key my_password"));
  EXPECT_FALSE(Logged("hunter2"));

  // Unchanged is asked of the backend: once for a whole batch, and nothing is written. The single
  // form asks in the write itself, which finds the value held and writes nothing.
  const FakeProgram utility(kBackendUtility, R"(exec "$REAL" "$@")");
  // The key never_set is missing from the backend, which counts as holding the empty value, so
  // nothing has to be written for it.
  EXPECT_EQ(mailConfSet(Batch{{"a", "1"}, {"c", "3"}, {"never_set", ""}}), 0);
  EXPECT_EQ(mailConfSet("a", "1"), 0);
  EXPECT_THAT(utility.Calls(), ElementsAre(Contains("held_many"), Contains("set_if_changed")));
}

// Another node's write, as this node's dispatcher would not copy it.
void WrittenElsewhere(const std::string& key, const std::string& value) {
  ASSERT_TRUE(OrvexaServerBACKENDWrap().setKey(key, value, 0));
}

TEST(WriteThrough, UnchangedMeansThatTheBackendHoldsIt) {
  MakeOneNodeCluster();
  // With the dispatcher stopped, nothing brings this node's copy up to date but the calls under
  // test.
  ControlDispatcher("stop");
  // The same steps for the single and the batch form. The batch has a second key that stays the
  // same after its first write.
  const std::function<int(const std::string&, const std::string&)> forms[] = {
      [](const std::string& key, const std::string& value) { return mailConfSet(key, value); },
      [](const std::string& key, const std::string& value) {
        return mailConfSet(Batch{{key, value}, {"other", "same"}});
      },
  };
  for (const auto& set : forms) {
    // This node's copy is behind: the backend holds another node's value.
    ASSERT_EQ(set("smtp_port", "2525"), 0);
    // The store still says 2525 here, so comparing with it alone would skip the write and leave
    // 587 in force.
    WrittenElsewhere("smtp_port", "587");
    EXPECT_EQ(set("smtp_port", "2525"), 0);
    EXPECT_EQ(InBackend("smtp_port"), "2525");

    // And the other way round: the value is the cluster's already, and this node catches up.
    WrittenElsewhere("smtp_port", "26");
    {
      const FakeProgram utility(kBackendUtility, R"(exec "$REAL" "$@")");
      EXPECT_EQ(set("smtp_port", "26"), 0);
      // Whoever made the change has marked its services; this node marks its own alone.
      EXPECT_THAT(utility.Calls(), Each(Not(Contains("set"))));
    }
    EXPECT_EQ(InStore("smtp_port") + " " + InBackend("smtp_port"), "26 26");
  }
  // The value must still hold once the dispatcher has caught up with what it missed.
  ControlDispatcher("start");
  AwaitDispatcher();
  EXPECT_EQ(InStore("smtp_port"), "26");
}

TEST(WriteThrough, AChangedWriteRunsTheUtilityOnce) {
  MakeOneNodeCluster();
  ASSERT_EQ(mailConfSet("smtp_port", "25"), 0);
  const FakeProgram utility(kBackendUtility, R"(exec "$REAL" "$@")");
  EXPECT_EQ(mailConfSet("smtp_port", "2525"), 0);
  // The one run both asks whether the backend holds the value and writes it; the marks of the
  // key's services are writes of their own.
  std::vector<std::vector<std::string>> calls = utility.Calls();
  // The key is the fifth argument, after "--key". The size is checked first because a call may be
  // shorter.
  std::erase_if(calls, [](const std::vector<std::string>& call) {
    return call.size() > 4 && call[4].starts_with(kSyncMarkDir + std::string("/"));
  });
  EXPECT_THAT(calls,
              ElementsAre(ElementsAre("backend-command", "--command", "set_if_changed", "--key",
                                      "smtp_port", "--value", "2525", "--ttl", "0")));
  EXPECT_EQ(InStore("smtp_port") + " " + InBackend("smtp_port"), "2525 2525");
}

TEST(WriteThrough, ASaveWaitsOnceForAReplicaThatIsAway) {
  const Cluster cluster(2);
  cluster[0].Run([] {
    // Saves everything once while the replica answers, so that the second save has just the port
    // to write.
    SmtpConf smtp;
    ASSERT_EQ(smtp.LoadSettings(), 0);
    ASSERT_EQ(smtp.SaveSettings(), 0);
  });
  // The process id has to be asked for before the stop, since a stopped server no longer answers.
  const long replica = cluster[1].Run([] {
    const std::string info = RedisCli({"info", "server"});
    return std::stol(info.substr(info.find("process_id:") + 11));
  });
  cluster[1].Run([&] { ASSERT_EQ(kill(static_cast<pid_t>(replica), SIGSTOP), 0); });

  cluster[0].Run([] {
    SmtpConf smtp;
    ASSERT_EQ(smtp.LoadSettings(), 0);
    smtp.smtp_port = 2525;
    ClearLog();
    ASSERT_EQ(smtp.SaveSettings(), 0);
    // The dispatcher's own writes wait too, and say so under its name.
    EXPECT_EQ(
        std::ranges::count_if(ReadLog(),
                              [](const LogLine& line) {
                                return line.tag == "zarv-orvexa-server-go-utils" &&
                                       line.text.starts_with("Only 0 of 1 connected replicas");
                              }),
        1);
    EXPECT_TRUE(Logged(LOG_WARNING, "acknowledged the write of [smtp_port] within 1000 ms"));
  });

  cluster[1].Run([&] {
    // The write was only late for the replica: it arrives there once the server goes on.
    ASSERT_EQ(kill(static_cast<pid_t>(replica), SIGCONT), 0);
    EXPECT_TRUE(ReachesStore("smtp_port", "2525"));
  });
}

// Drops what the master sends down its replication links, and nothing else: the replicas stay
// connected and every node still reaches the master, but no replica gets a write.
void CutReplication(const Node& master, size_t replicas) {
  master.Run([&] {
    std::string rules =
        "add table inet replication\n"
        "add chain inet replication output { type filter hook output priority -10; }\n";
    // One line for each connected replica. The space in " addr=" keeps the search from stopping at
    // "laddr=", and the 6 skips those characters.
    std::istringstream clients(RedisCli({"CLIENT", "LIST", "TYPE", "replica"}));
    size_t cut = 0;
    for (std::string client; std::getline(clients, client); ++cut) {
      const size_t start = client.find(" addr=") + 6;
      const std::string address = client.substr(start, client.find(' ', start) - start);
      // The last colon parts the address from the port. The rule then drops what goes from the
      // server's port to that one connection.
      const size_t colon = address.rfind(':');
      rules += "add rule inet replication output ip daddr " + address.substr(0, colon) +
               " tcp sport " + std::to_string(kBackendPort) + " tcp dport " +
               address.substr(colon + 1) + " drop\n";
    }
    // If a link were missed, that replica would acknowledge the writes and the waits would not
    // give up.
    ASSERT_EQ(cut, replicas);
    MustRun({"nft", "-f", "-"}, rules);
  });
}

// Member 1's write reaches the master alone, and its wait gives up. Member 2 then sets the same
// values, which the master holds already: it has to wait for the replicas all the same, and say
// that they did not answer, or it would report as stored what a fail-over loses.
TEST(WriteThrough, AValueThatOnlyTheMasterHoldsIsWaitedForAsAWriteIs) {
  const Cluster cluster(3);
  CutReplication(cluster[0], 2);
  const Batch both = {{"smtp_port", "2600"}, {"smtps_port", "2465"}};
  cluster[1].Run([&] {
    ASSERT_EQ(mailConfSet(both), 0);
    EXPECT_TRUE(Logged(LOG_WARNING, "Only 0 of 2 connected replicas acknowledged the write of"));
  });

  cluster[2].Run([&] {
    // Both values must have reached this node's store first, so that the sets below change nothing
    // anywhere. The log is cleared to leave out what came before.
    ASSERT_TRUE(ReachesStore("smtp_port", "2600") && ReachesStore("smtps_port", "2465"));
    ClearLog();
    ASSERT_EQ(mailConfSet("smtp_port", "2600"), 0);
    EXPECT_TRUE(Logged(LOG_WARNING,
                       "Only 0 of 2 connected replicas acknowledged the write of [smtp_port]"));

    ClearLog();
    ASSERT_EQ(mailConfSet(both), 0);
    EXPECT_TRUE(Logged(LOG_WARNING, "acknowledged the write of [smtp_port smtps_port]"));

    // One key that changes is written, and its wait covers the other, which is held.
    ClearLog();
    ASSERT_EQ(mailConfSet(Batch{{"smtp_port", "2600"}, {"smtps_port", "2466"}}), 0);
    EXPECT_TRUE(Logged(LOG_WARNING, "acknowledged the write of [smtps_port]"));
  });

  // Replication works again, so the same unchanged sets are acknowledged in time and log no
  // warning.
  cluster[0].Run([] { MustRun({"nft", "delete", "table", "inet", "replication"}); });
  cluster[2].Run([&] {
    ClearLog();
    ASSERT_EQ(mailConfSet(both), 0);
    ASSERT_EQ(mailConfSet("smtp_port", "2600"), 0);
    EXPECT_FALSE(Logged("acknowledged the write of"));
  });
}

TEST(WriteThrough, AThreadThatThrowsOrCannotStartFailsItsKeyAlone) {
  MakeOneNodeCluster();
  // Hits whichever of the two writes syncs first, so it is not known which key fails.
  next_fsync_throws = true;
  EXPECT_EQ(mailConfSet(Batch{{"a", "1"}, {"b", "1"}}), -1);
  // True only if exactly one of the two messages was logged.
  EXPECT_NE(Logged("Failed to set key a"), Logged("Failed to set key b"));
  EXPECT_EQ(mailConfSet(Batch{{"a", "2"}, {"b", "2"}}), 0);

  pthread_attr_t impossible;
  ASSERT_EQ(pthread_attr_init(&impossible), 0);
  // No stack of 2^60 bytes can be mapped, so creating a thread with default attributes fails from
  // here on in this process. These steps therefore have to come last.
  ASSERT_EQ(pthread_attr_setstacksize(&impossible, size_t{1} << 60), 0);
  ASSERT_EQ(pthread_setattr_default_np(&impossible), 0);
  EXPECT_EQ(mailConfSet(Batch{{"a", "3"}}), -1);
  EXPECT_TRUE(Logged("Failed to create thread (err="));
  EXPECT_EQ(InBackend("a"), "2");
}

TEST(WriteThrough, ANodeReportsItsServicesWithoutWaitingForAReplicaThatIsAway) {
  const Cluster cluster(2);
  const long replica = cluster[1].Run([] {
    const std::string info = RedisCli({"info", "server"});
    return std::stol(info.substr(info.find("process_id:") + 11));
  });
  // Stopped only after its process id was read, as it cannot answer afterwards.
  cluster[1].Run([&] { ASSERT_EQ(kill(static_cast<pid_t>(replica), SIGSTOP), 0); });

  cluster[0].Run([&] {
    // Every report writes the entry again, and only once the writes before it have returned: the
    // second time, the first report's writes have been logged if they waited.
    const std::string entry =
        std::string("key:") + kServiceRegistryDir + "/" + kBalancerService + "/" + cluster.id(0);
    for (int round = 0; round < 2; ++round) {
      // The 9 is a marker: once the entry reads 0 again, a new report has been written over it.
      RedisCli({"set", entry, "9"});
      ASSERT_TRUE(Eventually(
          [&] {
            return RedisCli({"get", entry}) == "0";
          },
          std::chrono::seconds(60)));
    }
    EXPECT_FALSE(Logged("acknowledged the write of [service_status/"));
  });
  cluster[1].Run([&] { ASSERT_EQ(kill(static_cast<pid_t>(replica), SIGCONT), 0); });
}

// Ties each field to a key and a default. "count" is registered twice: the first registration
// holds the key, and the field unbound just gets its own default of 7.
struct Example : Config {
  Example() {
    AddToBoolMap("flag", flag, true);
    AddToDoubleMap("score", score, 0.1);
    AddToIntMap("count", count, -5);
    AddToIntMap("count", unbound, 7);
    AddToStringMap("name", name, "default");
    AddToUnsignedLongLongIntMap("bytes", bytes, ULLONG_MAX);
  }
  bool flag;
  double score;
  int count;
  int unbound;
  std::string name;
  unsigned long long bytes;
};

TEST(SettingsClass, SavesAndLoadsItsFields) {
  Example settings;
  // Without a cluster a save fails and leaves the object unloaded, while a load succeeds with the
  // defaults and logs the keys it did not find.
  EXPECT_EQ(settings.Save(), -1);
  EXPECT_TRUE(Logged("save adv anti-spam setting fail"));
  EXPECT_FALSE(settings.IsLoaded());
  EXPECT_EQ(settings.Load(), 0);
  EXPECT_TRUE(settings.IsLoaded());
  EXPECT_TRUE(Logged("Failed to mailConfGet key flag"));

  MakeOneNodeCluster();
  ASSERT_EQ(settings.Save(), 0);
  // The stored forms: yes for true, six decimals for a double, and the full range for the unsigned
  // number.
  for (const auto& [key, text] : Batch{{"flag", "yes"},
                                       {"score", "0.100000"},
                                       {"count", "-5"},
                                       {"name", "default"},
                                       {"bytes", "18446744073709551615"}}) {
    EXPECT_EQ(InBackend(key), text);
  }

  ASSERT_EQ(
      mailConfSet(Batch{
          {"flag", "YES"}, {"score", "2.5"}, {"count", "12x"}, {"name", ""}, {"bytes", "-1"}}),
      0);
  EXPECT_EQ(settings.Load(), 0);
  // Only "yes" in small letters is true, "12x" is read up to the x, and an empty text gives the
  // default name. The -1 is refused and the default kept. Wrapped around it would be the same
  // number, so the log line below is what tells the two cases apart.
  EXPECT_EQ(std::tie(settings.flag, settings.score, settings.count, settings.unbound, settings.name,
                     settings.bytes),
            std::make_tuple(false, 2.5, 12, 7, "default", ULLONG_MAX));
  EXPECT_TRUE(Logged("Failed to ToULL buf [-1]"));
}

TEST(RuleKeys, SearchRulesAreStoredByIdAndReadByEither) {
  std::map<std::string, bool> rules;
  EXPECT_EQ(ftsRuleMapGet(FTS_RULE_USER, rules, true), -1);

  MakeOneNodeCluster();
  AddUser({.name = "Dave", .uid = 3000});
  ASSERT_EQ(ftsRuleMapSet(FTS_RULE_USER,
                          {{"alice", true}, {"bob", false}, {"Dave", true}, {"who", true}}),
            0);
  EXPECT_TRUE(Logged("Failed to get user 'who'"));
  // The ids follow the order of the names, in which the capital D comes before a. The unknown name
  // is logged and skipped without failing the call.
  EXPECT_EQ(InStore("fts_allowed_user"), "3000,1026");

  // Puts Alice on both lists, where forbidden wins. The empty item is passed over, and the id
  // without an account is logged and left out.
  ASSERT_EQ(mailConfSet("fts_forbidden_user", "1027,,1026,4444"), 0);
  ASSERT_EQ(ftsRuleMapGet(FTS_RULE_USER, rules, true), 0);
  EXPECT_THAT(rules, ElementsAre(Pair("alice", false), Pair("bob", false), Pair("dave", true)));
  EXPECT_TRUE(Logged("Failed to get user '4444'"));

  rules.clear();
  ASSERT_EQ(ftsRuleMapSet(FTS_RULE_GROUP, {{"staff", false}}), 0);
  // With false the ids are not turned into names, so the group comes back as 2000.
  ASSERT_EQ(ftsRuleMapGet(FTS_RULE_GROUP, rules, false), 0);
  EXPECT_THAT(rules, ElementsAre(Pair("2000", false)));
}

TEST(RuleKeys, ContentScanRulesLoadAsAnArray) {
  MakeOneNodeCluster();
  // An object in place of an array is saved without an error but loads as an empty array, so
  // callers can rely on getting a list.
  for (const auto& [saved, loaded] :
       Batch{{"[{\"a\":1}]", "[{\"a\":1}]\n"}, {"{\"a\":1}", "[]\n"}}) {
    ASSERT_EQ(SaveMCPRules(ParseJson(saved).value()), 0);
    Json::Value rules;
    ASSERT_EQ(LoadMCPRules(rules), 0);
    EXPECT_EQ(CompactJson(rules), loaded);
  }
}

}  // namespace
