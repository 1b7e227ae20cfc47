#include <zarvtarnwell/account/personal.h>
#include <zarvtarnwell/cluster/KvfileBuffer.h>
#include <zarvtarnwell/cluster/tarnwell_cluster.h>
#include <zarvtarnwell/platform/package/maildir.h>
#include <zarvtarnwell/platform/package/paths.h>

#include <grp.h>
#include <sys/stat.h>

#include <set>

#include "account/fixture.h"
#include "cluster/file_push/common.h"

namespace {

using namespace sandbox;
using namespace testing;

const std::string kForward = kAliceDir + "/.forward";
const std::string kVacation = "/var/packages/Orvexa-Server/target/bin/vacation";
constexpr long kFirstOfMay = 1714521600;

// A cluster of one, since every file that is written is pushed.
class PersonalFiles : public Test {
 protected:
  PersonalFiles() {
    MakeOneNodeCluster();
    ServeAccounts();
  }
};

TEST_F(PersonalFiles, SettingsAreSavedAndReadBack) {
  const std::string pipe = "\"|" + kVacation + " alice";
  const struct {
    bool forward, keep_copy, reply;
    long begin, end;
    std::string file;
  } kCases[] = {
      {true, false, false, -1, -1, "a@x.test, b@x.test\n"},
      {false, false, true, -1, kFirstOfMay, "\\alice\n" + pipe + " -e 2024/05/01-00:00:00\"\n"},
      {true, false, true, -1, -1, pipe + "\"\na@x.test, b@x.test\n"},
      {true, true, true, kFirstOfMay + 8 * 3600, -1,
       "\\alice\n" + pipe + " -b 2024/05/01-08:00:00\"\na@x.test, b@x.test\n"},
  };
  for (const auto& [forward, keep_copy, reply, begin, end, file] : kCases) {
    {
      const AsPackageUser package_user;
      Personal alice("alice");
      alice.setForwardAddr("a@x.test, b@x.test");
      alice.setForward(forward);
      alice.setKeepCopy(keep_copy);
      alice.setReply(reply);
      alice.SetReplyBeginTime(begin);
      alice.SetReplyEndTime(end);
      ASSERT_EQ(alice.save(), 0);

      const Personal again("alice");
      EXPECT_EQ(std::tuple(again.isEnabledForward(), again.isKeepCopy(), again.isEnabledReply(),
                           again.GetReplyBeginTime(), again.GetReplyEndTime()),
                std::tuple(forward, keep_copy, reply, begin, end));
      EXPECT_EQ(again.getForwardAddr(), forward ? "a@x.test, b@x.test" : "");
    }
    EXPECT_EQ(ReadFile(kForward), file);
  }
}

TEST_F(PersonalFiles, HandWrittenFileIsUnderstoodAndRemovedWhenAllIsOff) {
  ASSERT_TRUE(Personal("alice").isValid());
  WriteFile(kForward,
            "# note\n\n \"|" + kVacation + " alice -b 2024/05/01\"\n one \r\ntwo\n\\alice");
  Personal alice("alice");
  EXPECT_EQ(alice.getForwardAddr(), "one");
  EXPECT_FALSE(alice.isKeepCopy());
  EXPECT_EQ(std::pair(alice.GetReplyBeginTime(), alice.GetReplyEndTime()),
            std::pair(kFirstOfMay, -1L));
  alice.ParseReplyTime("\"|/usr/bin/vacation -e 2020/01/01 -b 2024/05/01 -e");
  EXPECT_EQ(std::pair(alice.GetReplyBeginTime(), alice.GetReplyEndTime()),
            std::pair(kFirstOfMay, -1L));

  alice.setForward(false);
  alice.setReply(false);
  alice.setKeepCopy(true);
  chmod(kAliceDir.c_str(), 0500);
  EXPECT_EQ(alice.save(), -1);
  chmod(kAliceDir.c_str(), 0770);
  EXPECT_EQ(alice.save(), 0);
  EXPECT_FALSE(Exists(kForward));
  EXPECT_EQ(alice.save(), 0);
}

TEST_F(PersonalFiles, ReplyTimeInTheRepeatedHourIsTheFirstAndInTheSkippedOneIsTheJump) {
  setenv("TZ", "Europe/Berlin", 1);
  const std::pair<const char*, long> kCases[] = {
      {"2026/10/25-02:30:00", 1792888200},  // 00:30 UTC, not the second 02:30 at 01:30 UTC
      {"2026/03/29-02:30:00", 1774746000},  // 01:00 UTC, when the clock jumps to 03:00
      {"2026/03/29-01:59:59", 1774745999},
      {"2026/10/25", 1792879200},  // 22:00 UTC the day before
  };
  for (const auto& [text, instant] : kCases) {
    WriteFile(kForward, "\\alice\n\"|" + kVacation + " alice -b " + text + " -e " + text + "\"\n");
    const Personal alice("alice");
    EXPECT_EQ(std::pair(alice.GetReplyBeginTime(), alice.GetReplyEndTime()),
              std::pair(instant, instant))
        << text;
  }
}

TEST_F(PersonalFiles, InputCannotAddCommandsLinesOrPaths) {
  Personal alice("alice");
  ASSERT_TRUE(alice.isValid());
  alice.setForwardAddr("kept@x.test");
  for (const char* text :
       {"|id", "a@x.test, |id", "\"|id\"", "\\|id", "a@x.test \"|id\"", "<|id>", "/etc/passwd",
        "~/file", ":include:/etc/passwd", "\":Include:/x\"", "a@x.test\nb@x.test"}) {
    alice.setForwardAddr(text);
    EXPECT_EQ(alice.getForwardAddr(), "kept@x.test") << text;
  }
  EXPECT_TRUE(Logged(LOG_ALERT, "Cannot set forward address [|id]"));

  std::string text;
  WriteFile(kAliceDir + "/../x.msg", "Subject:x");
  EXPECT_EQ(alice.WriteReplyContent(nullptr, "away\nBcc: x@x.test", "body"), -1);
  EXPECT_EQ(alice.WriteReplyContent("/y", "subject", "body"), -1);
  EXPECT_EQ(alice.ReadReplyContent("./x", text, text), -1);
  EXPECT_FALSE(alice.doesReplyFileExist("./x"));
  EXPECT_EQ(alice.RemoveReplySetting("./x"), -1);
  EXPECT_THAT(ListDirectory(kAliceDir), IsEmpty());
}

TEST_F(PersonalFiles, RepliesAreWrittenReadListedAndRemoved) {
  const AsPackageUser package_user;
  Personal alice("alice");
  std::string subject = "unchanged";
  std::string body;
  EXPECT_EQ(alice.ReadReplyContent(nullptr, subject, body), 0);
  EXPECT_EQ(subject, "unchanged");

  ASSERT_EQ(alice.WriteReplyContent(nullptr, " Away", "  one\r\n\n# two\nSubject:three"), 0);
  ASSERT_EQ(alice.WriteReplyContent("a-b@x.test", "For you", "text"), 0);
  EXPECT_EQ(alice.ReadReplyContent(nullptr, subject, body), 0);
  EXPECT_EQ(subject, " Away");
  EXPECT_EQ(body, "one\r\n\r\n\r\nSubject:three\r\n");
  EXPECT_THAT(alice.GetReplyList(), ElementsAre("a-b@x.test"));
  EXPECT_TRUE(alice.doesReplyFileExist("a-b@x.test"));

  EXPECT_EQ(alice.RemoveReplySetting("a-b@x.test"), 0);
  EXPECT_FALSE(alice.doesReplyFileExist("a-b@x.test"));
}

TEST_F(PersonalFiles, PlantedFilesGiveTheAccountNothing) {
  // Open to the caller as root, and through its groups.
  WriteFile("/srv/secret", "Subject:secret\n");
  chmod("/srv/secret", 0660);
  const gid_t root_group = 0;
  ASSERT_EQ(setgroups(1, &root_group), 0);

  Personal alice("alice");
  MustRun({"ln", "-s", "/srv/secret", kForward});
  MustRun({"ln", "-s", "/srv/secret", kAliceDir + "/.vacation.msg"});
  MustRun({"mkfifo", kAliceDir + "/.pipe.msg"});
  // Costs its owner nothing, and a reader as much memory as the owner likes.
  MustRun({"truncate", "-s", "100M", kAliceDir + "/.sparse.msg"});
  const auto try_to_read = [&] {
    EXPECT_EQ(Personal("alice").getErrKey(), "no_user_home");
    std::string text;
    EXPECT_EQ(alice.ReadReplyContent(nullptr, text, text), -1);
    EXPECT_EQ(alice.ReadReplyContent("pipe", text, text), -1);
    EXPECT_EQ(alice.ReadReplyContent("sparse", text, text), -1);
    EXPECT_EQ(text, "");
  };
  try_to_read();
  {
    const AsPackageUser package_user;
    try_to_read();
    EXPECT_EQ(geteuid(), UidOf("Orvexa-Server"));
  }
  EXPECT_EQ(MustRun({"id", "-G"}), "0");

  ASSERT_EQ(alice.WriteReplyContent(nullptr, "mine", "text"), 0);
  EXPECT_EQ(ReadFile(kAliceDir + "/.vacation.msg"), "From:alice\nSubject:mine\ntext\n");
  EXPECT_EQ(ReadFile("/srv/secret"), "Subject:secret\n");
  EXPECT_EQ(OwnerOf("/srv/secret"), "root:root");
}

TEST_F(PersonalFiles, FailureLeavesTheOldFile) {
  Personal alice("alice");
  alice.setReply(true);
  WriteFile(kForward, "old\n");

  // Bob's group may write here, but he cannot become Alice.
  Job([&] {
    ASSERT_EQ(setresgid(100, 100, 100) | setresuid(1027, 1027, 1027), 0);
    EXPECT_EQ(alice.save(), -1);
    alice.setReply(false);
    EXPECT_EQ(alice.save(), -1);
  }).Wait();
  EXPECT_TRUE(Logged("UID ERROR: InUserRegion"));
  {
    const FullDisk full(kAliceDir);
    EXPECT_EQ(alice.save(), -1);
  }
  EXPECT_EQ(ReadFile(kForward), "old\n");
  EXPECT_THAT(ListDirectory(kAliceDir), ElementsAre(".forward"));

  for (const auto& [name, key] : {std::pair("", ""), std::pair("ghost", ""), std::pair("root", ""),
                                  std::pair("DOM\\dave", "acc_type_unsupport")}) {
    Personal invalid(name);
    EXPECT_FALSE(invalid.isValid());
    EXPECT_EQ(invalid.getErrKey(), key);
    EXPECT_EQ(invalid.WriteReplyContent(nullptr, "subject", "body"), -1) << name;
  }
}

TEST_F(PersonalFiles, BackendKeysLeadBackToFilesAndAccounts) {
  const std::array<std::string, 3> kPaths[] = {
      {"", "forward", "/d/.forward"},
      {"", "vacation_msg", "/d/.vacation.msg"},
      {"personal-1026-sender-a--b", "sender", "/d/.a--b.msg"},
      {"personal-1026-sender", "sender", "/d/..msg"},
      {"personal-1026-sender-./x", "sender", ""},
      {"personal-1026", "sender", ""},
      {"personal-1026-other", "other", ""}};
  for (const auto& [key, type, expected] : kPaths) {
    std::string path;
    EXPECT_EQ(GetFilePath(key, "/d", type, path), expected.empty() ? -1 : 0) << key;
    EXPECT_EQ(path, expected);
  }

  for (const char* key : {"personal-1026", "personal--forward", "personal-9999-forward"}) {
    EXPECT_EQ(Personal::UpdateFile(key), -1) << key;
  }
  ASSERT_EQ(Personal::UpdateFile("personal-1026-forward"), 0);
  EXPECT_EQ(OwnerOf(kAliceDir), "alice:users");
  for (const std::string type : {"forward", "vacation_msg", "sender-a"}) {
    WriteFile(kAliceDir + "/.vacation.db", "");
    EXPECT_EQ(Personal::UpdateFile("personal-1026-" + type), 0);
    EXPECT_EQ(Exists(kAliceDir + "/.vacation.db"), type == "forward");
  }
}

TEST(PersonalCluster, FilesAndTheirRemovalSpread) {
  const Cluster cluster(2);
  const std::string message = kAliceDir + "/.a-b@x.test.msg";
  const auto on_peer = [&](auto condition) {
    return Eventually([&] { return cluster[0].Run(condition); });
  };
  const auto change = [&](auto work) {
    cluster[1].Run([&] {
      ServeAccounts();
      const AsPackageUser package_user;
      Personal alice("alice");
      work(alice);
      EXPECT_EQ(alice.save(), 0);
    });
  };

  change([](Personal& alice) {
    alice.setForwardAddr("a@x.test");
    alice.setForward(true);
    EXPECT_EQ(alice.WriteReplyContent("a-b@x.test", "Away", "text"), 0);
  });
  ASSERT_TRUE(on_peer([&] { return Exists(kForward) && Exists(message); }));
  cluster[0].Run([&] {
    EXPECT_EQ(MustRun({"runuser", "-u", "alice", "cat", kForward, message}),
              "a@x.test\nFrom:alice\nSubject:Away\ntext");
    for (const std::string& path : {kAliceDir, kForward, message}) {
      EXPECT_EQ(OwnerOf(path), "alice:users");
      EXPECT_EQ(ModeOf(path), path == kAliceDir ? 0770 : 0644);
    }
  });

  change([](Personal& alice) {
    alice.setForward(false);
    EXPECT_EQ(alice.RemoveReplySetting("a-b@x.test"), 0);
  });
  EXPECT_TRUE(on_peer([&] { return !Exists(kForward) && !Exists(message); }));
}

// Alice forwards her mail to a@x.test.
int SaveForward() {
  Personal alice("alice");
  alice.setForwardAddr("a@x.test");
  alice.setForward(true);
  return alice.save();
}

// Bob shares alice's primary group, and so can change her mail directory.
TEST(PersonalCluster, NeighbourCannotSendHisFileAsTheForwardOfAnother) {
  using namespace ZARV::ORVEXA_SERVER;
  const Cluster cluster(2);
  const std::string key = "personal-1026-forward";
  const auto save = [] { EXPECT_EQ(SaveForward(), 0); };
  cluster[0].Run([] { ServeAccounts(); });
  cluster[1].Run([&] {
    ServeAccounts();
    ASSERT_TRUE(Personal("bob").isValid());
    const std::string his = mailDirGet(UidOf("bob")) + "/command";
    ZARVMailNodeCluster().suspendMailEventDispatcher(0);
    for (const std::string swap : {"ln -sf", "ln -f", "mv -f"}) {
      SCOPED_TRACE(swap);
      save();
      MustRun({"runuser", "-u", "bob", "--", "sh", "-ec",
               "echo '|touch /tmp/ran' >" + his + "; " + swap + " " + his + " " + kForward});
      OrvexaServerBACKENDWrap backend;
      std::string record_key = zarvtarnwell::file_push::PushKey(key);
      if (!backend.exist(record_key)) record_key = zarvtarnwell::file_push::UploadKey(key);
      EXPECT_FALSE(backend.setFileSender(record_key));
      FileKeyVal record;
      ASSERT_TRUE(backend.fetchFileKeyVal(record_key, record));
      std::string buffer;
      ASSERT_TRUE(backend.getFileBufferAddr(buffer));
      EXPECT_FALSE(
          FileBuffer(buffer, FileBuffer::kPort).checkBufferKeyExist(record.fileContentKey));
    }
    ZARVMailNodeCluster().unSuspendMailEventDispatcher();
    save();
  });
  EXPECT_TRUE(Eventually([&] {
    return cluster[0].Run([] { return Exists(kForward) && ReadFile(kForward) == "a@x.test\n"; });
  }));
  EXPECT_EQ(cluster[0].Run([] { return OwnerOf(kForward); }), "alice:users");
}

// Bob puts his file in the place of hers while she saves: after her file is in place, before its
// push is recorded, when the push waits for its lock.
TEST(PersonalCluster, NeighboursFileThatTakesThePlaceOfAForwardWhileItIsSavedIsNotSent) {
  using namespace ZARV::ORVEXA_SERVER;
  const Cluster cluster(2);
  const std::string key = "personal-1026-forward";
  cluster[0].Run([] { ServeAccounts(); });
  cluster[1].Run([&] {
    ServeAccounts();
    ASSERT_TRUE(Personal("bob").isValid());
    const std::string his = mailDirGet(UidOf("bob")) + "/command";
    MustRun({"mkfifo", "/tmp/gate"});
    const FakeProgram utility(
        zarvtarnwell::kBackendUtility,
        "if [[ \"$*\" == *'--command create '*'file_upload_hook-" + key +
            " '* ]] && mkdir /tmp/held 2>/dev/null; then read -r _ </tmp/gate; "
            "fi; exec \"$REAL\" \"$@\"");
    Job<int> saving(SaveForward);
    ASSERT_TRUE(Eventually([] { return Exists("/tmp/held"); }));
    MustRun({"runuser", "-u", "bob", "--", "sh", "-ec",
             "echo '|touch /tmp/ran' >" + his + "; mv -f " + his + " " + kForward});
    MustShell("echo go >/tmp/gate");
    EXPECT_EQ(saving.Wait(), Personal::kNotSent);
    OrvexaServerBACKENDWrap backend;
    EXPECT_FALSE(backend.exist(zarvtarnwell::file_push::PushKey(key)));
    EXPECT_FALSE(backend.exist(zarvtarnwell::file_push::UploadKey(key)));
  });

  // Her next save puts her own file back, and that travels.
  EXPECT_EQ(cluster[1].Run(SaveForward), 0);
  EXPECT_TRUE(Eventually([&] {
    return cluster[0].Run([] { return Exists(kForward) && ReadFile(kForward) == "a@x.test\n"; });
  }));
  EXPECT_EQ(cluster[0].Run([] { return OwnerOf(kForward); }), "alice:users");
}

TEST(PersonalCluster, NodeThatReceivesAReplyForgetsWhomItHasAnswered) {
  const Cluster cluster(2);
  const std::string record = kAliceDir + "/.vacation.db";
  const auto on_peer = [&](auto condition) {
    return Eventually([&] { return cluster[0].Run(condition); });
  };
  cluster[0].Run([] { ServeAccounts(); });
  cluster[1].Run([] { ServeAccounts(); });

  for (const char* sender : {static_cast<const char*>(nullptr), "a-b@x.test"}) {
    SCOPED_TRACE(sender ? sender : "the default message");
    cluster[0].Run([&] {
      ASSERT_TRUE(Personal("alice").isValid());
      WriteFile(record, "1 answered@x.test\n");
    });
    cluster[1].Run([&] { EXPECT_EQ(Personal("alice").WriteReplyContent(sender, "New", ""), 0); });
    ASSERT_TRUE(on_peer([&] { return !Exists(record); }));
    // Or the next sender would get the old message, and be remembered.
    EXPECT_TRUE(cluster[0].Run([&] { return Personal("alice").doesReplyFileExist(sender); }));
  }
}

// Delivers to /var/mail/<name>, and looks for ".forward" in an account's home.
void StartPostfix(const std::vector<std::string>& settings = {
                      "mydestination = mail.example.test"}) {
  std::vector<std::string> postconf = {"postconf", "-e", "alias_maps =", "inet_protocols = ipv4",
                                       "master_service_disable = inet"};
  postconf.insert(postconf.end(), settings.begin(), settings.end());
  MustRun(postconf);
  MustShell("postconf -F '*/*/chroot = n' && touch -d '1 hour ago' /etc/postfix/*.cf");
  MustRun({"postfix", "start"});
}

bool HasMail(const std::string& user, const std::string& text) {
  const std::string mailbox = "/var/mail/" + user;
  return Exists(mailbox) && ReadFile(mailbox).find(text) != std::string::npos;
}

bool Received(const std::string& user, const std::string& text) {
  return Eventually([&] { return HasMail(user, text); });
}

bool AllDelivered() {
  return Eventually([] { return MustRun({"postqueue", "-p"}).starts_with("Mail queue is empty"); });
}

// Sends erin a mail with the text `text`, and waits until Postfix has done all that it does.
void MailErin(const std::string& text) {
  MustRun({"sendmail", "-f", "admin", "erin"}, "Subject: hi\n\n" + text + "\n");
  ASSERT_TRUE(AllDelivered());
}

// Postfix reads a forwarding file in pieces of 2,048 bytes, and takes each for a line of its own.
TEST_F(PersonalFiles, PostfixFindsNoDestinationInAPieceOfALongLine) {
  AddUser({.name = "erin", .uid = 3000, .home = mailDirGet(3000)});
  StartPostfix();
  const std::string blanks(2038, ' ');
  const std::string kCut[] = {
      // The next piece is a command, or a recipient that stood in a comment.
      "carol," + std::string(2042, 'y') + "|/usr/bin/touch${IFS}/tmp/ran",
      "carol (" + std::string(2041, 'x') + " bob " + std::string(2100, 'x') + ")",
      "carol," + blanks + " ,bob",
  };
  for (const std::string& text : kCut) {
    SCOPED_TRACE(text.substr(0, 8));
    Personal erin("erin");
    erin.setForwardAddr("carol");
    erin.setForwardAddr(text);
    erin.setForward(true);
    EXPECT_EQ(erin.getForwardAddr(), "carol");
    ASSERT_EQ(erin.save(), 0);
    MailErin(text.substr(0, 8));
    EXPECT_TRUE(HasMail("carol", text.substr(0, 8)));
    EXPECT_FALSE(HasMail("bob", text.substr(0, 8)));
  }
  EXPECT_FALSE(Exists("/tmp/ran"));
  EXPECT_FALSE(Logged("delivered to command"));
  EXPECT_TRUE(Logged(LOG_ALERT, "Cannot set forward address of 2049 bytes"));

  // As much as Postfix reads whole.
  Personal erin("erin");
  erin.setForwardAddr("carol," + blanks + ",bob");
  erin.setForward(true);
  ASSERT_EQ(erin.save(), 0);
  EXPECT_EQ(Personal("erin").getForwardAddr(), "carol," + blanks + ",bob");
  MailErin("whole");
  EXPECT_TRUE(HasMail("carol", "whole") && HasMail("bob", "whole"));

  // Nor are the destinations of a file written by hand written back so.
  const std::string forward = mailDirGet(3000) + "/.forward";
  WriteFile(forward, kCut[0] + "\n");
  Personal by_hand("erin");
  by_hand.setReply(true);
  EXPECT_EQ(by_hand.save(), -1);
  EXPECT_EQ(ReadFile(forward), kCut[0] + "\n");
}

// The file's other lines are known by their form alone, so destinations that look like them stay
// destinations.
TEST_F(PersonalFiles, DestinationsReadBackAsSavedAndPostfixDeliversToThem) {
  AddUser({.name = "erin", .uid = 3000, .home = mailDirGet(3000)});
  StartPostfix();
  const struct {
    std::string address;
    bool keep_copy, reply;
    std::set<std::string> receivers;
  } kCases[] = {
      {"\\carol, bob", false, false, {"carol", "bob"}},
      {"\\carol, bob", true, true, {"erin", "carol", "bob"}},
      {"bob, x/bin/vacation@mail.example.test", false, false, {"bob"}},
      {"bob, \\erin", false, true, {"bob", "erin"}},
  };
  int sent = 0;
  for (const auto& [address, keep_copy, reply, receivers] : kCases) {
    SCOPED_TRACE(address);
    {
      Personal erin("erin");
      erin.setForwardAddr(address);
      erin.setForward(true);
      erin.setKeepCopy(keep_copy);
      erin.setReply(reply);
      ASSERT_EQ(erin.save(), 0);
    }
    const Personal again("erin");
    EXPECT_EQ(std::tuple(again.isEnabledForward(), again.isKeepCopy(), again.isEnabledReply(),
                         again.getForwardAddr()),
              std::tuple(true, keep_copy, reply, address));
    const std::string mail = "mail " + std::to_string(++sent);
    MailErin(mail);
    for (const std::string user : {"erin", "carol", "bob"}) {
      EXPECT_EQ(HasMail(user, mail), receivers.contains(user)) << user;
    }
  }

  // The line that keeps a copy would read back as that, and forward nothing.
  Personal erin("erin");
  erin.setForwardAddr("carol");
  erin.setForwardAddr(" \\erin ");
  EXPECT_EQ(erin.getForwardAddr(), "carol");
}

TEST_F(PersonalFiles, PostfixKeepsForwardsAndAnswersWhateverTheAccountIsCalled) {
  const FakeProgram vacation(kVacation, R"(exec "$REAL" "$@")");
  const std::string name = "o'brien -b 2999;id\"";
  AddUser({.name = name, .uid = 3000, .home = mailDirGet(3000)});
  AddUser({.name = "nowhere", .uid = 3001, .home = mailDirGet(3001)});

  Personal odd(name);
  odd.setForwardAddr("carol");
  odd.setForward(true);
  odd.setKeepCopy(true);
  odd.setReply(true);
  odd.SetReplyBeginTime(kFirstOfMay);
  ASSERT_EQ(odd.save() | odd.WriteReplyContent(nullptr, "Away", "Back in June."), 0);
  const Personal again(name);
  EXPECT_EQ(std::tuple(again.isKeepCopy(), again.isEnabledReply(), again.GetReplyBeginTime(),
                       again.getForwardAddr()),
            std::tuple(true, true, kFirstOfMay, "carol"));
  // Forwarding to no address must not lose the mail.
  Personal nowhere("nowhere");
  nowhere.setForwardAddr(" , ");
  nowhere.setForward(true);
  nowhere.setReply(true);
  ASSERT_EQ(nowhere.save(), 0);

  StartPostfix();
  MustRun({"sendmail", "-f", "bob", R"("o'brien -b 2999;id\"")"}, "Subject: hi\n\nhello\n");
  EXPECT_TRUE(Received(name, "hello"));
  EXPECT_TRUE(Received("carol", "hello"));
  EXPECT_TRUE(Received("bob", "Back in June."));
  EXPECT_THAT(vacation.Calls(), ElementsAre(ElementsAre(name, "-b", "2024/05/01-00:00:00")));
  MustRun({"sendmail", "-f", "bob", "nowhere"}, "Subject: hi\n\nnot lost\n");
  EXPECT_TRUE(Received("nowhere", "not lost"));
}

TEST_F(PersonalFiles, VacationAnswersEachPersonOnceWithinThePeriod) {
  Personal alice("alice");
  ASSERT_EQ(alice.WriteReplyContent(nullptr, "Away", "Bcc: in the body"), 0);
  ASSERT_EQ(alice.WriteReplyContent("boss@x.test", "Grüße", "For the boss"), 0);
  FakeProgram sendmail("/usr/sbin/sendmail", "[[ ! -e /tmp/broken ]] && cat >/tmp/answer");
  const auto answer = [](const std::string& sender, const std::string& header = "",
                         const std::string& options = "") {
    Remove("/tmp/answer");
    MustShell("runuser -u alice -- " + kVacation + " alice " + options,
              "Return-Path: <" + sender + ">\n" + header + "\n\nPrecedence: bulk\n");
    return Exists("/tmp/answer") ? ReadFile("/tmp/answer") : "";
  };

  EXPECT_EQ(answer(""), "");
  EXPECT_EQ(answer("owner-list@x.test"), "");
  // Lists, and robots: other responders, and this account's own automatic mail come back.
  for (const char* header :
       {"Auto-Submitted: auto-replied", "PRECEDENCE: Bulk", "Precedence: auto_reply",
        "Precedence: junk (spam)", "List-Id: <l>", "List-Unsubscribe: <mailto:l-leave@x.test>",
        "List-Post: <mailto:l@x.test>", "X-Loop: alice",
        "X-Loop: bob@x.test\nX-Loop: <Alice@x.test>", "Delivered-To: al@x.test\nX-Loop: al@x.test",
        // Folded: the value is on the lines that follow.
        "Precedence:\n bulk", "Precedence: \r\n\tlist\r", "Auto-Submitted:\n  auto-generated"}) {
    Remove(kAliceDir + "/.vacation.db");  // so that each stands on its own
    EXPECT_EQ(answer("a@x.test", header), "") << header;
  }
  // Mail from the account itself would be answered into its own mailbox.
  StoreSetting("virtual_multiple_domain", "1/example.org, 2/xn--bcher-kva.example");
  StoreSetting("additional_domain-1", "");
  StoreSetting("additional_domain-2", "");
  for (const auto& [sender, header] :
       std::vector<std::pair<std::string, std::string>>{{"alice", ""},
                                                        {"Alice@example.org", ""},
                                                        {"alice@bücher.example", ""},
                                                        {"alice@xn--bcher-kva.example", ""},
                                                        {"alice@x.test", "Delivered-To: al@x.test"},
                                                        {"AL@x.test", "Delivered-To: al@x.test"}}) {
    EXPECT_EQ(answer(sender, header), "") << sender;
  }
  EXPECT_NE(answer("alice@elsewhere.example", "Delivered-To: al@x.test"), "");
  EXPECT_EQ(answer("a@x.test", "", "-b 2999/01/01") + answer("a@x.test", "", "-e 2020/01/01"), "");
  WriteFile("/tmp/broken", "");
  EXPECT_EQ(answer("a@x.test"), "");
  EXPECT_TRUE(Logged("failed to answer a@x.test"));
  Remove("/tmp/broken");

  EXPECT_THAT(
      answer("a@x.test", "Message-ID: <1@x.test>\nX-Loop: bob@x.test\nPrecedence: first-class",
             "-b 2020/01/01 -e 2999/01/01"),
      AllOf(StartsWith("From: alice\nTo: <a@x.test>\nSubject: Away\nIn-Reply-To: <1@x.test>"),
            EndsWith("\n\nBcc: in the body\n")));
  EXPECT_THAT(answer("Boss@x.test"),
              AllOf(HasSubstr("Subject: =?UTF-8?B?R3LDvMOfZQ==?=\n"), EndsWith("For the boss\n")));
  EXPECT_EQ(answer("A@x.test"), "");
  ASSERT_EQ(Personal::UpdateFile("personal-1026-vacation_msg"), 0);
  EXPECT_NE(answer("a@x.test"), "");
}

// Postfix hands each of them to the program, whose answer it would put into the same mailbox.
TEST_F(PersonalFiles, PostfixDeliversTheAccountsOwnMailUnanswered) {
  AddUser({.name = "dora", .uid = 3002, .home = mailDirGet(3002)});
  Personal dora("dora");
  dora.setReply(true);
  ASSERT_EQ(dora.save() | dora.WriteReplyContent(nullptr, "Away", "Back in June."), 0);

  StartPostfix();
  for (const char* sender : {"dora", "dora@mail.example.test", "Dora@mail.example.test"}) {
    MustRun({"sendmail", "-f", sender, "dora"}, "Subject: note\n\nto self\n");
  }
  MustRun({"sendmail", "-f", "bob", "dora"}, "Subject: hi\n\nfrom bob\n");
  EXPECT_TRUE(Received("bob", "Back in June."));
  EXPECT_TRUE(AllDelivered());
  EXPECT_THAT(ReadFile("/var/mail/dora"), Not(HasSubstr("Back in June.")))
      << ReadFile("/var/mail/dora");
}

// Bob shares alice's primary group, and so can change her mail directory, but not read her home.
// Postfix delivers to the account at each of its local domains (Debian's default ones here, and one
// of a table), and with an extension after its recipient delimiter.
TEST_F(PersonalFiles, PostfixDeliversTheAccountsOwnMailUnansweredAtEachOfItsDomains) {
  // Each to another domain than the sender's, since the program knows that one from the delivery.
  const struct {
    std::string name, sender, recipient;
  } kOwnMail[] = {{"dora", "dora@localhost", "dora"},
                  {"ella", "ELLA@LocalHost", "ella@mail.example.test"},
                  {"fay", "fay@localhost.example.test", "fay@localhost"},
                  {"gus", "Gus@Mail.Example.Test", "gus@localhost"},
                  {"hal", "hal+note@localhost", "hal"},
                  {"ivy", "ivy@Other.Example", "ivy@localhost"}};
  uid_t uid = 3002;
  for (const auto& account : kOwnMail) {
    AddUser({.name = account.name, .uid = uid, .home = mailDirGet(uid)});
    ++uid;
    Personal personal(account.name);
    personal.setReply(true);
    ASSERT_EQ(personal.save() | personal.WriteReplyContent(nullptr, "Away", "Back in June."), 0);
  }

  WriteFile("/etc/postfix/more_destinations", "other.example OK\n");
  MustRun({"postmap", "/etc/postfix/more_destinations"});
  StartPostfix({"myhostname = mail.example.test", "mydomain = example.test",
                "mydestination = $myhostname, localhost.$mydomain, localhost, "
                "hash:/etc/postfix/more_destinations",
                "recipient_delimiter = +"});
  for (const auto& account : kOwnMail) {
    MustRun({"sendmail", "-f", account.sender, account.recipient}, "Subject: note\n\nto self\n");
    MustRun({"sendmail", "-f", "bob", account.recipient}, "Subject: hi\n\nfrom bob\n");
  }
  // Each of them answers bob, so each answer to itself would have gone out too.
  EXPECT_TRUE(Eventually([&] {
    const std::string mailbox = Exists("/var/mail/bob") ? ReadFile("/var/mail/bob") : "";
    size_t answers = 0;
    for (size_t at = 0; (at = mailbox.find("Back in June.", at)) != std::string::npos; ++at) {
      ++answers;
    }
    return answers == std::size(kOwnMail);
  }));
  EXPECT_TRUE(Eventually([] {
    return MustRun({"postqueue", "-p"}).starts_with("Mail queue is empty");
  }));
  for (const auto& account : kOwnMail) {
    const std::string mailbox = ReadFile("/var/mail/" + account.name);
    EXPECT_THAT(mailbox, HasSubstr("to self")) << account.name;
    EXPECT_THAT(mailbox, Not(HasSubstr("Back in June."))) << account.sender;
  }
}

TEST_F(PersonalFiles, VacationSendsANeighbourNoFileThatHeLinkedIn) {
  ASSERT_TRUE(Personal("alice").isValid());
  FakeProgram sendmail("/usr/sbin/sendmail", "cat >>/tmp/answers");
  MustShell("runuser -u alice -- sh -ec 'umask 077; echo Subject:private >/srv/home/alice/diary'");
  MustShell("runuser -u bob -- sh -ec 'ln -s /srv/home/alice/diary " + kAliceDir +
            "/.vacation.msg; ln -s /srv/home/alice/diary " + kAliceDir + "/.bob@x.test.msg'");

  MustShell("runuser -u alice -- " + kVacation + " alice", "Return-Path: <bob@x.test>\n\nhi\n");
  EXPECT_FALSE(Exists("/tmp/answers")) << ReadFile("/tmp/answers");
  EXPECT_TRUE(Logged("alice has no reply message for bob@x.test"));
}

// Bob cannot make alice answer one sender again and again, by leaving her nowhere to note it.
TEST_F(PersonalFiles, VacationAnswersOnlyWhatItHasRecorded) {
  Personal alice("alice");
  ASSERT_EQ(alice.WriteReplyContent(nullptr, "Away", "text"), 0);
  FakeProgram sendmail("/usr/sbin/sendmail", "cat >>/tmp/answers");
  MustShell("runuser -u bob -- mkdir -m 777 " + kAliceDir + "/.vacation.db");
  for (int i = 0; i < 2; ++i) {
    MustShell("runuser -u alice -- " + kVacation + " alice", "Return-Path: <a@x.test>\n\n");
  }
  EXPECT_FALSE(Exists("/tmp/answers")) << ReadFile("/tmp/answers");
  EXPECT_TRUE(Logged("failed to record the answer for a@x.test"));
}

// Postfix would wait for the answer, and keep the mail from alice.
TEST_F(PersonalFiles, VacationIsNotHeldUpByANeighboursLock) {
  Personal alice("alice");
  ASSERT_EQ(alice.WriteReplyContent(nullptr, "Away", "text"), 0);
  FakeProgram sendmail("/usr/sbin/sendmail", "cat >/tmp/answer");
  const std::string lock = kAliceDir + "/.vacation.lock";
  // Bob locks a file of his own there, or one of alice's that others may open.
  for (const std::string owner : {"bob", "alice"}) {
    SCOPED_TRACE(owner);
    Shell("rm -f " + lock + " " + kAliceDir + "/.vacation.db /tmp/locked /tmp/answer");
    Shell("runuser -u " + owner + " -- sh -c 'umask 022; : >" + lock + "'");
    Shell("runuser -u bob -- sh -c 'echo $$ >/tmp/bob; exec 9<" + lock +
          "; flock 9; touch /tmp/locked; exec sleep 1000' </dev/null >/dev/null 2>&1 &");
    ASSERT_TRUE(Eventually([] { return Exists("/tmp/locked"); }));

    Job<int> vacation([] {
      return Shell("runuser -u alice -- " + kVacation + " alice", "Return-Path: <a@x.test>\n\n")
          .status;
    });
    ASSERT_TRUE(Eventually([&] { return !vacation.Running(); })) << "hangs";
    EXPECT_EQ(vacation.Wait(), 0);
    EXPECT_THAT(ReadFile("/tmp/answer"), HasSubstr("Subject: Away"));
    EXPECT_EQ(OwnerOf(lock), "alice:users");
    EXPECT_EQ(ModeOf(lock) & 077, 0u);
    Shell("kill $(cat /tmp/bob)");
  }
}

}  // namespace
