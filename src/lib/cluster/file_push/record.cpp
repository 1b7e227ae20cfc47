// Making a push record, and its JSON text in the backend. Every node reads what any other wrote.

#include <zarvtarnwell/cluster/FileKeyVal.h>
#include <zarvtarnwell/cluster/backendWrapper.h>
#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/core/utils/text.h>
#include <zarvtarnwell/platform/os/acl.h>
#include <zarvtarnwell/platform/os/error.h>
#include <zarvtarnwell/platform/os/json.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "cluster/backend_keys.h"
#include "cluster/file_push/common.h"
#include "cluster/file_push/place.h"

using namespace zarvtarnwell;
using namespace zarvtarnwell::file_push;

namespace ZARV::ORVEXA_SERVER {
namespace {

// Limits hookKey without force. The tries follow one another without a pause, and a stored record
// that cannot be read uses one up just as a failed write does.
constexpr int kHookAttempts = 10;
// From this version on a record must state isAclMode for each path. In an older one, or one
// without a version, which reads as 0, every path counts as having an ACL.
constexpr int kFirstVersionWithAclFlag = 1;

// Drives both directions: serializeFileKeyVal writes each row, even when empty, and ReadFields
// reads it back. `required` matters only to the reader, so setting it for a member that some node
// does not write makes this node refuse that node's records.
constexpr struct {
  const char* name;
  std::string FileKeyVal::*field;
  bool required;
} kTextMembers[] = {
    {"senderID", &FileKeyVal::senderID, true},
    {"srcFilePath", &FileKeyVal::srcFilePath, true},
    {"dstFilePath", &FileKeyVal::dstFilePath, true},
    {"timestamp", &FileKeyVal::timestamp, true},
    {"oriBackendKey", &FileKeyVal::oriBackendKey, false},
    {"uploadKey", &FileKeyVal::uploadKey, false},
    {"pushKey", &FileKeyVal::pushKey, false},
    {"fileContentKey", &FileKeyVal::fileContentKey, true},
    {"taskQueueKey", &FileKeyVal::taskQueueKey, true},
    {"scriptPath", &FileKeyVal::scriptPath, false},
};

// Fills `out` by walking the path, and gives `path` its cleaned spelling once the walk has
// succeeded. After a failed walk `path` is unchanged, but `out` may hold the entries described
// before it stopped.
bool collectPathInfo(std::string& path, std::map<std::string, PathInfo>& out) {
  std::vector<std::string> pieces;
  if (!stringSplit(pieces, path, "/", /*trim=*/false, /*compress=*/false)) {
    MAILLOG_ERR("Faild to process file path");
    return false;
  }
  // Leading, doubled and trailing slashes leave empty pieces: "/a//b/" becomes a and b, later
  // joined as "/a/b". Pieces such as ".." stay.
  std::erase(pieces, "");
  if (pieces.empty()) {
    path.clear();
    return false;
  }

  // One walk. The file itself is described by what it leads to: the receivers make a regular file
  // of a link, which must not get the link's own mode, 0777.
  const auto describe = [&](const std::string& prefix, const struct stat& status) {
    const bool has_acl = ZARVACLGet(prefix, -1) >= 0;
    // Having no ACL is an ordinary answer, recorded as has_acl false. Any other error ends the
    // walk, since a guess would reach the receivers as fact.
    if (!has_acl && WLIBCErrGet() != kErrNoAcl) {
      MAILLOG_ERR("Failed to ZARVACLGet %s error: %s", prefix.c_str(), strerror(errno));
      return false;
    }
    out.emplace(prefix, PathInfo{status.st_mode, status.st_uid, status.st_gid,
                                 S_ISDIR(status.st_mode), has_acl});
    return true;
  };
  const std::string joined = "/" + StringJoin(pieces, "/");
  Walk walk;
  walk.visit = describe;
  const std::optional<Place> place = Locate(joined, walk);
  if (!place) {
    // ECANCELED is taken for a walk that `describe` stopped, which has logged its reason already.
    if (errno != ECANCELED) {
      MAILLOG_ERR("Failed to lstat %s error: %s", joined.c_str(), strerror(errno));
    }
    return false;
  }
  path = joined;
  return !out.empty();
}

// Takes randNum apart from the record, so that NextText can raise it in the text and leave the
// record as it is. Members added only under a condition are left out at their empty value, which
// the reader restores when it finds them missing; generation 0 is a real value and is written.
std::string serializeFileKeyVal(const FileKeyVal& record, int randNum) {
  Json::Value json(Json::objectValue);
  for (const auto& member : kTextMembers) json[member.name] = record.*member.field;
  for (const std::string& argument : record.scriptArgs) json["scriptArgs"].append(argument);
  json["randNum"] = randNum;
  json["isDelete"] = record.isDelete;
  json["version"] = record.version;
  if (!record.contentSha256.empty()) json["contentSha256"] = record.contentSha256;
  if (record.isDatabase) json["isDatabase"] = true;
  if (!record.askedBy.empty()) json["askedBy"] = record.askedBy;
  if (record.generation >= 0) json["generation"] = record.generation;
  // Naming the member creates it, as null if there are no paths. ReadFields insists that it is
  // there, but takes null for an empty list.
  Json::Value& entries = json["pathInfo"];
  for (const auto& [path, info] : record.pathInfo) {
    Json::Value& entry = entries[path];
    entry["mode"] = info.mode;
    entry["uid"] = info.uid;
    entry["gid"] = info.gid;
    entry["isDir"] = info.isDir;
    entry["isAclMode"] = info.isAclMode;
  }
  return CompactJson(json);
}

// The text of a record for its next write.
std::string NextText(const FileKeyVal& record) {
  // Makes the text differ from the one it was read from even if nothing else changed: 7 is written
  // as 8. INT_MAX goes to 0, as adding one would overflow a signed int, which is undefined.
  return serializeFileKeyVal(record, record.randNum == INT_MAX ? 0 : record.randNum + 1);
}

// Reads a member with one of the typed readers. False if it has another type, or is missing though
// required; a missing one that is not gives the empty value.
template <class Value>
bool ReadMember(const Json::Value& object, const char* name, bool required,
                std::optional<Value> (*reader)(const Json::Value&, std::string_view), Value& out) {
  const std::optional<Value> value = reader(object, name);
  out = value.value_or(Value());
  // Tests whether the optional holds something, not what it holds, so a stored 0 or false counts
  // as present. An explicit null passes as missing.
  return value || (!required && JsonMember(object, name).isNull());
}

// -1 means that the record names no generation, and only a missing member gives it. A negative
// number in the text fails the whole record.
bool ReadGeneration(const Json::Value& json, int& out) {
  out = -1;
  return !json.isMember("generation") ||
         (ReadMember(json, "generation", true, JsonInt, out) && out >= 0);
}

// All but the entries of "pathInfo".
bool ReadFields(const Json::Value& json, FileKeyVal& out) {
  for (const auto& [name, field, required] : kTextMembers) {
    if (!ReadMember(json, name, required, JsonString, out.*field)) return false;
  }
  const Json::Value& arguments = json["scriptArgs"];
  if (!arguments.isNull() && !arguments.isArray()) return false;
  for (const Json::Value& argument : arguments) {
    if (!argument.isString()) return false;
    // Appends, so `out` must come in fresh, or arguments of an earlier read would stay in front.
    out.scriptArgs.push_back(argument.asString());
  }
  return ReadMember(json, "randNum", true, JsonInt, out.randNum) &&
         ReadMember(json, "isDelete", false, JsonBool, out.isDelete) &&
         ReadMember(json, "version", false, JsonInt, out.version) &&
         ReadMember(json, "contentSha256", false, JsonString, out.contentSha256) &&
         ReadMember(json, "isDatabase", false, JsonBool, out.isDatabase) &&
         ReadMember(json, "askedBy", false, JsonString, out.askedBy) &&
         ReadGeneration(json, out.generation) && json.isMember("pathInfo") &&
         (json["pathInfo"].isNull() || json["pathInfo"].isObject());
}

bool ReadPathInfo(const Json::Value& entry, int version, PathInfo& out) {
  const Json::Value& mode = JsonMember(entry, "mode");
  if (!mode.isUInt64()) return false;
  out.mode = static_cast<uint32_t>(mode.asUInt64());
  // Stands for versions without the flag; for later ones the last condition below overwrites it.
  out.isAclMode = true;
  return ReadMember(entry, "uid", true, JsonUInt, out.uid) &&
         ReadMember(entry, "gid", true, JsonUInt, out.gid) &&
         ReadMember(entry, "isDir", false, JsonBool, out.isDir) &&
         (version < kFirstVersionWithAclFlag ||
          ReadMember(entry, "isAclMode", false, JsonBool, out.isAclMode));
}

}  // namespace

// Replaces the whole record: members not named here return to their defaults, so set digest,
// isDatabase, askedBy and the like afterwards. On false the fields are filled all the same, but
// the source could not be described.
bool FileKeyVal::create(const std::string& senderID, const std::string& srcFilePath,
                        const std::string& dstFilePath, const std::string& timestamp,
                        const std::string& oriBackendKey, const std::string& uploadKey,
                        const std::string& fileContentKey, const std::string& taskQueueKey,
                        const std::string& scriptPath, const std::vector<std::string>& scriptArgs,
                        int version) {
  *this = {.senderID = senderID,
           .srcFilePath = srcFilePath,
           .dstFilePath = dstFilePath,
           .timestamp = timestamp,
           .oriBackendKey = oriBackendKey,
           .uploadKey = uploadKey,
           .pushKey = PushKey(oriBackendKey),
           .fileContentKey = fileContentKey,
           .taskQueueKey = taskQueueKey,
           .scriptPath = scriptPath,
           .scriptArgs = scriptArgs,
           .pathInfo = {},
           .version = version,
           .contentSha256 = {},
           .isDatabase = false,
           .askedBy = {}};
  return collectPathInfo(this->srcFilePath, pathInfo);
}

// Use `out` only if this returns true: a failure midway leaves it partly filled.
bool OrvexaServerBACKENDWrap::fetchFileKeyVal(const std::string& key, FileKeyVal& out) {
  std::string text;
  if (!getKey(key, text, /*linear=*/true)) {
    SYSLOG_DEBUG("Cannot get upload key:%s so failed to upload file, but task already created",
                 key.c_str());
    return false;
  }
  const std::optional<Json::Value> json = ParseJson(text);
  if (!json) {
    MAILLOG_ERR("Failed to parse upload key %s, val: %s", key.c_str(), text.c_str());
    return false;
  }
  const auto wrong = [&](const char* detail) {
    MAILLOG_ERR("Wrong json value: %s%s", text.c_str(), detail);
    return false;
  };
  if (!ReadFields(*json, out)) return wrong("");

  const Json::Value& entries = (*json)["pathInfo"];
  for (const std::string& path : entries.getMemberNames()) {
    PathInfo info;
    if (!ReadPathInfo(entries[path], out.version, info)) return wrong("");
    // ReadPathInfo lets a missing flag pass as false, so it is refused here.
    if (out.version >= kFirstVersionWithAclFlag && entries[path]["isAclMode"].isNull()) {
      return wrong(", without isAclMode");
    }
    out.pathInfo.emplace(path, info);
  }
  return true;
}

// With `force`, writes the caller's record in a single try. Otherwise the record stored under the
// probed key wins: if it has randNum 4, it is written to `key` with 5, and the caller's record
// serves only when none is stored.
bool OrvexaServerBACKENDWrap::hookKey(FileKeyVal& record, const std::string& key, bool force,
                                      bool usePushKey) {
  const std::string target = CompleteKey(key);
  if (force) {
    if (setKey(target, NextText(record), 0)) return true;
    MAILLOG_ERR("Failed to setKey(%s)", target.c_str());
    return false;
  }

  const std::string& probe = usePushKey ? record.pushKey : record.uploadKey;
  for (int attempt = 0; attempt < kHookAttempts; ++attempt) {
    // Fresh for each try, since a failed read may leave arguments behind to which the next would
    // append.
    FileKeyVal stored;
    const bool is_stored = exist(probe);
    // An unreadable record must not pass for a missing one, or the caller's perhaps older record
    // would be written in its place.
    if (is_stored && !fetchFileKeyVal(probe, stored)) continue;
    if (setKey(target, NextText(is_stored ? stored : record), 0)) return true;
    MAILLOG_ERR("Failed to hook key[%s] due to preVal != val, but would retry", target.c_str());
  }
  MAILLOG_ERR("Failed to hookKey[%s]", key.c_str());
  return false;
}

}  // namespace ZARV::ORVEXA_SERVER
