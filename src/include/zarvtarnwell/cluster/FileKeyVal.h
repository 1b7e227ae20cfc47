// The record that describes one file push, or one deletion, to every node.

#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ZARV::ORVEXA_SERVER {

// The directories whose files may be pushed and deleted, and those from which a hook may be run.
// Both lists end with a null pointer.
extern const char* const szgAllowPrefix[];
extern const char* const szgAllowScriptPrefix[];

// A file, or a directory on the way to it, as the sending node found it.
struct PathInfo {
  uint32_t mode = 0;  // with the bits of the file type
  uint32_t uid = 0;
  uint32_t gid = 0;
  bool isDir = false;
  bool isAclMode = false;  // whether it has an access control list
};

class FileKeyVal {
 public:
  // Of the records that this library makes.
  static constexpr int kVersion = 2;

  // Describes a push: takes the arguments, derives `pushKey`, normalises `srcFilePath` and looks at
  // every prefix of it. If the source is a symbolic link, the file behind it is described, since
  // that is what the other nodes get. False, and logged, if a prefix cannot be looked at.
  bool create(const std::string& senderID, const std::string& srcFilePath,
              const std::string& dstFilePath, const std::string& timestamp,
              const std::string& oriBackendKey, const std::string& uploadKey,
              const std::string& fileContentKey, const std::string& taskQueueKey,
              const std::string& scriptPath, const std::vector<std::string>& scriptArgs,
              int version);

  std::string senderID;
  std::string srcFilePath;     // without repeated or trailing slashes
  std::string dstFilePath;     // as the caller spelt it
  std::string timestamp;       // of the push, in seconds since the epoch
  std::string oriBackendKey;   // the key that the caller named
  std::string uploadKey;       // where the receivers read the record; also the name of its lock
  std::string pushKey;         // where the record is put while supportPushFile()
  std::string fileContentKey;  // of the content in the file buffer
  std::string taskQueueKey;    // the name of the push's tasks
  std::string scriptPath;      // the hook that each receiver runs; empty for none
  bool isDelete = false;
  std::vector<std::string> scriptArgs;
  std::map<std::string, PathInfo> pathInfo;  // for each prefix of `srcFilePath`, itself included
  int randNum = 0;  // raised with every write, so that the stored text changes
  int version = 0;
  // SHA-256 of the content, in hexadecimal, once the sender has read it; empty until then and in a
  // deletion. A receiver writes nothing else, whoever serves the file buffer.
  std::string contentSha256;
  // Whether the file is a SQLite database, which its sender sends only if it passes the soundness
  // check of every database that leaves a node, as it is read.
  bool isDatabase = false;
  // The node that asked for this copy (fetchFile), which alone gets it; empty for a push to all.
  std::string askedBy;
  // Of the key's changes, the number that the content holds (see generation.h); -1 if its sender
  // did not say. Set with the digest.
  int generation = -1;
};

// Whether this node puts its records under their push key rather than their upload key: true unless
// the setting "support_file_push" holds something other than "yes".
bool supportPushFile();

}  // namespace ZARV::ORVEXA_SERVER
