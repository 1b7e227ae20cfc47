// The steps of a push, one call at a time. The dispatcher is suspended, so nothing else takes them.

#include <zarvtarnwell/cluster/config_store.h>
#include <zarvtarnwell/cluster/tarnwell_cluster.h>
#include <zarvtarnwell/platform/os/digest.h>

#include <gmock/gmock.h>
#include <sys/stat.h>
#include <syslog.h>

#include "push/memcached.h"
#include "support/cluster.h"

namespace {

using namespace sandbox;
using namespace ZARV::ORVEXA_SERVER;
using testing::ElementsAre;
using testing::FieldsAre;
using testing::Key;

const std::string kSpool = "/var/spool/@Orvexa-Server/";
const std::string kFile = kSpool + "file";
const std::string kHookDir = "/var/packages/Orvexa-Server/target/backend_hook/scripts/";
// A push of "k" keeps its record under one of these two keys: under the upload key if
// support_file_push is "no", else under the push key.
const std::string kUploadKey = "kv_file_upload/file_upload_hook-k";
const std::string kPushKey = "file_push/k";

class Steps : public testing::Test {
 protected:
  void SetUp() override {
    self_ = MakeOneNodeCluster();
    ZARVMailNodeCluster().suspendMailEventDispatcher(0);
    WriteFile(kFile, "content");
  }

  // Takes a full key or the short "k". A failed fetch marks the test as failed but still returns
  // the empty record, so the caller goes on.
  FileKeyVal Fetch(const std::string& key) {
    FileKeyVal record;
    EXPECT_TRUE(backend_.fetchFileKeyVal(key, record));
    return record;
  }

  // What another node's push of `path` would leave under the upload key and in this node's queue,
  // once it has read the content "content".
  FileKeyVal ForeignRecord(const std::string& path) {
    FileKeyVal record;
    // The path's owners and modes are read from this node's disk, so `path` must exist when this
    // is called, even if the test removes it afterwards.
    EXPECT_TRUE(
        record.create("other", path, path, "1", "k", kUploadKey, "content", "1_k", "", {}, 2));
    // The receiver compares the buffered bytes with this digest, so only a buffer entry that
    // decodes to "content" will be accepted for the record.
    record.contentSha256 = zarvtarnwell::Sha256Hex("content");
    return record;
  }
  // The record is passed by value, so a test can change its own and queue it again. Clearing the
  // log last makes later log checks see the step under test and not the preparation.
  void Queue(FileKeyVal record) {
    ASSERT_TRUE(backend_.hookKey(record, kUploadKey, /*force=*/true, /*usePushKey=*/false));
    ASSERT_TRUE(backend_.taskAdd(self_, "1_k", "k", TASK_FILE, "file"));
    ClearLog();
  }
  // Without this call the buffer has no content for the queued record, and a receiver that is to
  // write the file fails.
  void Buffer() { ASSERT_TRUE(buffer().setFileContentToBuffer("content", kFile)); }
  static FileBuffer buffer() { return FileBuffer("127.0.0.1", kBufferPort); }

  std::string self_;
  OrvexaServerBACKENDWrap backend_;
};

TEST_F(Steps, RecordDescribesEveryPrefixAndTheFileBehindALink) {
  MustShell(
      "cd /var/spool/mail; echo >real; chown bob real; chmod 640 real; ln -s real link;"
      "setfacl -m u:carol:r real");
  WriteFile(kHookDir + "hook", "");
  const std::string hook = kHookDir + "hook";
  const char* argv[] = {hook.c_str(), "a", "b", nullptr};
  // The doubled slash shows the two paths apart: srcFilePath comes out in its plain form,
  // dstFilePath just as it was given.
  ASSERT_TRUE(backend_.setFile("k", "/var/spool/mail//link", argv));
  EXPECT_FALSE(backend_.exist(kUploadKey));
  EXPECT_FALSE(backend_.exist("task_queue"));

  const FileKeyVal record = Fetch(kPushKey);
  EXPECT_EQ(record.senderID, self_);
  EXPECT_EQ(record.srcFilePath, "/var/spool/mail/link");
  EXPECT_EQ(record.dstFilePath, "/var/spool/mail//link");
  EXPECT_EQ(record.fileContentKey, "file_content_tree/" + record.timestamp + "_k");
  EXPECT_THAT(record.scriptArgs, ElementsAre("a", "b"));
  ASSERT_THAT(record.pathInfo, ElementsAre(Key("/var"), Key("/var/spool"), Key("/var/spool/mail"),
                                           Key("/var/spool/mail/link")));
  EXPECT_THAT(record.pathInfo.at("/var"), FieldsAre(S_IFDIR | 0755u, 0u, 0u, true, false));
  // A link in the middle of the path is recorded as a link, while the last component is followed:
  // its entry has the type, mode and owner of `real`, and the flag for its ACL.
  EXPECT_TRUE(S_ISLNK(record.pathInfo.at("/var/spool/mail").mode));
  EXPECT_THAT(record.pathInfo.at("/var/spool/mail/link"),
              FieldsAre(S_IFREG | 0640u, UidOf("bob"), testing::_, false, true));
}

TEST_F(Steps, RecordTextIsWhatEveryNodeReadsAndADamagedOneIsRefused) {
  FileKeyVal record;
  // 16877 is 040755 in octal, a directory with mode 0755. hookKey adds one to randNum when it
  // stores a record, so the 4 below appears as 5 in the text.
  record.pathInfo["/a"] = {16877, 1, 2, true, false};
  record.randNum = 4;
  record.version = 2;
  ASSERT_TRUE(backend_.hookKey(record, kPushKey, /*force=*/true, /*usePushKey=*/true));
  std::string text;
  ASSERT_TRUE(backend_.getKey(kPushKey, text, false));
  // The comparison is exact, down to the order of the names and the final line break. The digest
  // and the script arguments are empty here and do not appear at all.
  ASSERT_EQ(text,
            R"({"dstFilePath":"","fileContentKey":"","isDelete":false,"oriBackendKey":"",)"
            R"("pathInfo":{"/a":{"gid":2,"isAclMode":false,"isDir":true,"mode":16877,"uid":1}},)"
            R"("pushKey":"","randNum":5,"scriptPath":"","senderID":"","srcFilePath":"",)"
            R"("taskQueueKey":"","timestamp":"","uploadKey":"","version":2})"
            "\n");

  // Every call starts from a copy of the intact text, so damage does not add up. `from` must occur
  // in it: replace throws for the position that a failed find returns.
  const auto store_with = [&](const std::string& from, const std::string& to) {
    ASSERT_TRUE(
        backend_.setKey(kPushKey, std::string(text).replace(text.find(from), from.size(), to), 0));
    ClearLog();
  };
  // A text without these two last fields is still read, and isAclMode then comes out true although
  // the entry says false.
  store_with(R"(,"uploadKey":"","version":2)", "");
  EXPECT_TRUE(Fetch(kPushKey).pathInfo.at("/a").isAclMode);

  // Rows with two strings expect the default message. To swap a value for one of the wrong type,
  // some rows hand the old value to a new name, such as "x" or "/b", so that the text stays valid
  // JSON. 5000000000 does not fit into 32 bits.
  const struct {
    std::string from, to, logged = "Wrong json value: ";
  } cases[] = {
      {text, "{", "Failed to parse upload key"},
      {text, "[1]"},
      {R"("taskQueueKey":"",)", ""},
      {R"("senderID":"")", R"("senderID":{})"},
      {R"("scriptPath":"")", R"("scriptPath":7)"},
      {R"("scriptPath":"")", R"("scriptArgs":["a",[]])"},
      {R"("scriptPath":"")", R"("scriptArgs":"a")"},
      {R"("randNum":5)", R"("randNum":5000000000)"},
      {R"("isDelete":false)", R"("isDelete":"no")"},
      {R"("isDelete":false)", R"("isDelete":false,"contentSha256":1)"},
      {R"("pathInfo":)", R"("pathInfo":[],"x":)"},
      {R"("/a":)", R"("/a":3,"/b":)"},
      {R"("uid":1)", R"("uid":-1)"},
      {R"("isAclMode":false,)", "", ", without isAclMode"},
  };
  for (const auto& c : cases) {
    store_with(c.from, c.to);
    FileKeyVal out;
    EXPECT_FALSE(backend_.fetchFileKeyVal(kPushKey, out)) << c.to;
    EXPECT_TRUE(Logged(LOG_ERR, c.logged)) << c.to;
  }
}

TEST_F(Steps, RefusedRequestsLeaveNoRecord) {
  WriteFile("/tmp/file", "");
  // One link leads out of the spool, the other into it from /tmp. Both are refused, so the path as
  // given and the file behind it must each lie in an allowed directory; the logged path tells
  // which of the two failed.
  MustShell("ln -s /tmp/file " + kSpool + "out; ln -s " + kFile + " /tmp/in");
  MustShell("cd " + kSpool + "; touch setuid open; chmod 4755 setuid; chmod 666 open");
  const struct {
    std::string path;
    const char* hook;
    std::string logged;
  } cases[] = {
      {kSpool + "missing", nullptr, "is not exist so would no sync"},
      {kSpool, nullptr, "is not not regular file"},
      {kSpool + "../../../tmp/file", nullptr, "The path is wrong /tmp/file"},
      {kSpool + "out", nullptr, "The path is wrong /tmp/file"},
      {"/tmp/in", nullptr, "The path is wrong /tmp/in"},
      {kFile, "/tmp/file", "The script path is wrong /tmp/file"},
      {kFile, "/tmp/missing", "Failed to get realpath of /tmp/missing"},
      {kSpool + "setuid", nullptr, "Refuse to give path[" + kSpool + "setuid] the mode 4755"},
      {kSpool + "open", nullptr, "Refuse to give path[" + kSpool + "open] the mode 0666"},
  };
  for (const auto& c : cases) {
    ClearLog();
    // For a null hook the list is empty from its first element, so setFile gets a list but no
    // script.
    const char* argv[] = {c.hook, nullptr};
    EXPECT_FALSE(backend_.setFile("k", c.path, argv)) << c.logged;
    EXPECT_TRUE(Logged(LOG_ERR, c.logged)) << c.logged;
  }
  EXPECT_FALSE(backend_.exist(kPushKey));

  // This comes last because the cases above, and the check that they left no record, need a
  // backend that answers.
  StopBackend();
  EXPECT_FALSE(backend_.deleteFile("k", kFile));
  ClearLog();
  EXPECT_FALSE(backend_.setFile("k", kFile, nullptr));
  EXPECT_TRUE(Logged("The cluster is unhealth so cannot sync file"));
}

TEST_F(Steps, ReceiverRehooksUntilTheContentIsThereAndTheLastOneCleansUp) {
  Queue(ForeignRecord(kFile));
  ASSERT_TRUE(backend_.taskAdd(self_, "1_k_old", "k_old", TASK_FILE, "file"));
  // The record's sender is "other", so this node has nothing to upload and the call succeeds
  // without filling the buffer. That is why the receiver fails next.
  EXPECT_TRUE(backend_.setFileSender(kUploadKey));
  EXPECT_FALSE(backend_.setFileReceiver("k"));
  // Queue stored the record with 1, and the receiver that found no content stored it once more,
  // which makes 2. The change to the key is what wakes whoever watches it.
  EXPECT_EQ(Fetch(kUploadKey).randNum, 2);

  Buffer();
  // With the file gone, the content read below can only have come from the buffer.
  Remove(kFile);
  EXPECT_TRUE(backend_.setFileReceiver("k"));
  EXPECT_EQ(ReadFile(kFile), "content");
  EXPECT_FALSE(backend_.exist(kUploadKey));
  EXPECT_FALSE(buffer().checkBufferKeyExist("content"));
  // No task for "k" is left, and a receiver with nothing to do reports success.
  EXPECT_TRUE(backend_.setFileReceiver("k"));

  // Nor does clearing a push take the task of a key that starts alike.
  Queue(ForeignRecord(kFile));
  // The task keys are 1_k and 1_k_old, so matching by their beginning would remove both.
  EXPECT_TRUE(backend_.taskRemove("other", kUploadKey, /*all=*/true, false, false));
  EXPECT_FALSE(backend_.taskExist(self_, "1_k"));
  EXPECT_TRUE(backend_.taskExist(self_, "1_k_old"));
}

TEST_F(Steps, NewPushDropsTheBufferedContentOfTheLast) {
  ASSERT_EQ(mailConfSet("support_file_push", "no"), 0);
  // In the second round the file already reads "second" when the dump runs, so content kept from
  // the first push would put "first" back and show up.
  for (const std::string content : {"first", "second"}) {
    WriteFile(kFile, content);
    ASSERT_TRUE(backend_.setFile("k", kFile, nullptr));
    ASSERT_TRUE(backend_.setFileSender(kUploadKey));
    const FileKeyVal record = Fetch("k");
    ASSERT_TRUE(buffer().dumpFileContentFromBuffer(record.fileContentKey, kFile, record.pathInfo));
    EXPECT_EQ(ReadFile(kFile), content);
  }
}

// The sender names the content's digest in the record before the content is in the buffer, and a
// receiver writes nothing else: not the bytes of whoever serves the buffer's port, nor content
// whose record names no digest.
TEST_F(Steps, ReceiverWritesOnlyTheContentThatItsRecordNames) {
  ASSERT_EQ(mailConfSet("support_file_push", "no"), 0);
  WriteFile(kFile, "pushed");
  ASSERT_TRUE(backend_.setFile("k", kFile, nullptr));
  ASSERT_TRUE(backend_.setFileSender(kUploadKey));
  const std::string sha256 = MustRun({"sha256sum", kFile}).substr(0, 64);
  // The digest must stand in the record both under the upload key and as fetched for the plain
  // key.
  EXPECT_EQ(Fetch(kUploadKey).contentSha256, sha256);
  EXPECT_EQ(Fetch("k").contentSha256, sha256);

  WriteFile(kFile, "old");
  WriteFile("/tmp/content", "content");
  WriteFile("/tmp/stranger", "the stranger's");
  FileKeyVal record = ForeignRecord(kFile);
  Queue(record);
  // The stranger's bytes lie under the very content key that the record names, so only the digest
  // tells them apart.
  ASSERT_TRUE(buffer().setFileContentToBuffer("content", "/tmp/stranger"));
  EXPECT_FALSE(backend_.setFileReceiver("k"));
  EXPECT_TRUE(Logged(LOG_ERR, "the content of key[content] is not the one that its record names"));
  EXPECT_EQ(ReadFile(kFile), "old");
  // The task stays in the queue after a refusal, so the push can still be completed once the right
  // content is there.
  EXPECT_TRUE(backend_.taskExist(self_, "1_k"));

  ASSERT_TRUE(buffer().setFileContentToBuffer("content", "/tmp/content"));
  // The buffer now holds the right bytes, but a record that names no digest is refused all the
  // same.
  record.contentSha256.clear();
  Queue(record);
  EXPECT_FALSE(backend_.setFileReceiver("k"));
  EXPECT_TRUE(Logged(LOG_ERR, "names no digest of its content"));
  EXPECT_EQ(ReadFile(kFile), "old");

  // The same buffer content passes as soon as the record names its digest, which ties the two
  // refusals above to the digest alone.
  Queue(ForeignRecord(kFile));
  EXPECT_TRUE(backend_.setFileReceiver("k"));
  EXPECT_EQ(ReadFile(kFile), "content");
}

TEST_F(Steps, ForgedRecordReachesNothingOutsideTheAllowedDirectories) {
  // As text the path begins with the allowed spool, but it resolves to /srv/victim. The checks
  // below look for the resolved form in the log.
  const std::string victim = kSpool + "../../../srv/victim";
  WriteFile(victim, "#!/bin/sh\ntouch /tmp/ran\n");
  chmod(victim.c_str(), 0755);
  const auto expect_refusal = [](bool result, const std::string& logged) {
    EXPECT_FALSE(result);
    EXPECT_TRUE(Logged(LOG_ERR, logged + " is wrong /srv/victim"));
  };

  FileKeyVal record = ForeignRecord(victim);
  // A sender step acts on records of its own node, so the forged record has to claim this one, or
  // the refusal would not be reached.
  record.senderID = self_;
  Queue(record);
  expect_refusal(backend_.setFileSender(kUploadKey), "The path");
  EXPECT_FALSE(buffer().checkBufferKeyExist("content"));

  record.isDelete = true;
  Queue(record);
  expect_refusal(backend_.setFileSender(kUploadKey), "The path");

  // With matching content in the buffer, the path is the one thing left that can stop the
  // receiver.
  Buffer();
  Queue(ForeignRecord(victim));
  expect_refusal(backend_.setFileReceiver("k"), "The path");
  EXPECT_THAT(ReadFile(victim), testing::StartsWith("#!"));

  MakeDirectory(kHookDir);
  // The link itself lies in the script directory, so it has to be judged by where it leads. Had
  // the script run, /tmp/ran would exist.
  MustRun({"ln", "-s", victim, kHookDir + "link"});
  record = ForeignRecord(kFile);
  record.scriptPath = kHookDir + "link";
  Queue(record);
  expect_refusal(backend_.setFileReceiver("k"), "The script path");
  EXPECT_FALSE(Exists("/tmp/ran"));
  EXPECT_TRUE(backend_.taskExist(self_, "1_k"));
}

TEST_F(Steps, ForgedModesMakeNeitherASetIdFileNorAWorldWritableDirectory) {
  Buffer();
  const std::string directory = kSpool + "new";
  // The directory and file exist just long enough for ForeignRecord to record them. Once they are
  // removed, the receiver has to create both from the record.
  MakeDirectory(directory);
  WriteFile(directory + "/file", "");
  FileKeyVal record = ForeignRecord(directory + "/file");
  Remove(directory);
  for (const auto& [path, mode] :
       {std::pair{directory, S_IFDIR | 01777}, std::pair{directory + "/file", S_IFREG | 06755}}) {
    // Each round starts from the good record, so exactly one mode is bad and the log must name its
    // path. Queued unchanged after the loop, the record is accepted.
    FileKeyVal forged = record;
    forged.pathInfo.at(path).mode = mode;
    Queue(forged);
    EXPECT_FALSE(backend_.setFileReceiver("k")) << path;
    EXPECT_TRUE(Logged("Refuse to give path[" + path + "]"));
    EXPECT_FALSE(Exists(path));
  }
  Queue(record);
  EXPECT_TRUE(backend_.setFileReceiver("k"));
  EXPECT_EQ(ReadFile(directory + "/file"), "content");
}

TEST_F(Steps, ReceiverTakesADeletionThatReplacedThePush) {
  FileKeyVal record = ForeignRecord(kFile);
  // No content is put into the buffer here, since a deletion needs none.
  record.isDelete = true;
  Queue(record);
  EXPECT_TRUE(backend_.setFileReceiver("k"));
  EXPECT_FALSE(Exists(kFile));
  EXPECT_FALSE(backend_.taskExist(self_, "1_k"));
}

TEST_F(Steps, NewPushClearsThePreviousUnderEitherKey) {
  for (const bool push_support : {false, true}) {
    SCOPED_TRACE(push_support);
    ASSERT_EQ(mailConfSet("support_file_push", push_support ? "yes" : "no"), 0);
    // Records of the round before would otherwise count as a previous push of this one.
    for (const std::string& key : {kUploadKey, kPushKey}) {
      ASSERT_TRUE(!backend_.exist(key) || backend_.removeKey(key));
    }
    // The previous push was made with the other setting.
    FileKeyVal previous = ForeignRecord(kFile);
    Queue(previous);
    if (!push_support) {
      // Queue stores the record under the upload key. For the round with "no" it is moved to the
      // push key, so that the old record lies where the current setting would not put it.
      ASSERT_TRUE(backend_.hookKey(previous, kPushKey, /*force=*/true, /*usePushKey=*/true));
      ASSERT_TRUE(backend_.removeKey(kUploadKey));
    }
    ASSERT_TRUE(backend_.setFile("k", kFile, nullptr));
    EXPECT_FALSE(backend_.taskExist(self_, "1_k"));
    EXPECT_EQ(backend_.exist(kUploadKey), !push_support);
  }
}

TEST_F(Steps, DeletionLeavesNoTaskHereThatCouldTakeTheNextFile) {
  for (const char* push_support : {"no", "yes"}) {
    SCOPED_TRACE(push_support);
    ASSERT_EQ(mailConfSet("support_file_push", push_support), 0);
    WriteFile(kFile, "content");
    // The guard ends with each round, so the setting and the file of the next are again written
    // with the test's own ids.
    const AsPackageUser package_user;
    ASSERT_TRUE(backend_.setFile("k", kFile));
    // With an empty path the file to delete is taken from the record of the push just made.
    ASSERT_TRUE(backend_.deleteFile("k", ""));
    EXPECT_FALSE(Exists(kFile));
    EXPECT_FALSE(backend_.exist("task_queue"));
    EXPECT_FALSE(backend_.exist(kUploadKey));
  }
}

TEST_F(Steps, FileThatWasNeverPushedIsDeletedHereWithTheCallersIds) {
  EXPECT_FALSE(backend_.deleteFile("k", ""));
  EXPECT_TRUE(Logged("file [k] has not been synced yet"));
  EXPECT_FALSE(backend_.deleteFile("k", "/etc/passwd"));
  EXPECT_TRUE(Logged("The path is wrong /etc/passwd"));

  WriteFile(kSpool + "roots/file", "");
  // The package user cannot enter this directory, so the refusal below shows that the file is
  // removed with the caller's ids and not with root's.
  chmod((kSpool + "roots").c_str(), 0700);
  const AsPackageUser package_user;
  EXPECT_FALSE(backend_.deleteFile("k", kSpool + "roots/file"));
  EXPECT_TRUE(backend_.deleteFile("k", kFile));
  EXPECT_FALSE(Exists(kFile));
  // A file that is already gone counts as deleted. The check after it shows that neither refusals
  // nor successes leave the lock behind.
  EXPECT_TRUE(backend_.deleteFile("k", kFile));
  EXPECT_FALSE(backend_.exist("orvexa_server_lock"));
}

}  // namespace
