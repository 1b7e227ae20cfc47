#include <zarvtarnwell/cluster/backendWrapper.h>

#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/core/utils/text.h>
#include <zarvtarnwell/platform/os/file.h>
#include <zarvtarnwell/platform/os/json.h>
#include <zarvtarnwell/platform/package/key_tree.h>
#include <zarvtarnwell/platform/package/paths.h>
#include <zarvtarnwell/platform/package/store_reader.h>

#include <json/value.h>

#include <deque>
#include <map>

#include "cluster/backend_command.h"
#include "cluster/backend_keys.h"
#include "cluster/store_file.h"
#include "cluster/sync_mark.h"

using namespace zarvtarnwell;

namespace ZARV::ORVEXA_SERVER {

bool OrvexaServerBACKENDWrap::setKey(const std::string& key, const std::string& value, int ttl) {
  return RunBackendCommand("set", CompleteKey(key), value, std::to_string(ttl));
}

bool OrvexaServerBACKENDWrap::getKey(const std::string& key, std::string& out, bool linear) {
  const auto status = ReadBackendCommand(linear ? "linear_get" : "get", CompleteKey(key), out);
  if (status && *status != 0) out.clear();
  return status == 0;
}

bool OrvexaServerBACKENDWrap::exist(const std::string& key) {
  return RunBackendCommand("exist", CompleteKey(key));
}

namespace {

// Whether a key's removal takes this node's copy out too, under the lock of its file. A lock file
// stays until the next boot, and every task of a queue would leave one of its own.
bool HasCopyHere(const std::string& key) {
  return orvexa::config::KeyTreeStore::instance().isMirrored(key) ||
         WLIBCFileExist(kStoreDir + toLeagalFileName(key));
}

}  // namespace

bool OrvexaServerBACKENDWrap::removeKey(const std::string& key) {
  const std::string completed = CompleteKey(key);
  if (!HasCopyHere(key)) return RunBackendCommand("del", completed);

  // Both under the file's lock, or the dispatcher could copy the key back in between.
  StoreFile file(kStoreDir, toLeagalFileName(key));
  const bool was_here = file && file.Put(completed, std::nullopt) > 0;
  const bool removed = RunBackendCommand("del", completed);
  if (was_here) MarkServices(key);
  return removed;
}

bool OrvexaServerBACKENDWrap::removeDir(const std::string& key) {
  return RunBackendCommand("del_dir", key);
}

bool OrvexaServerBACKENDWrap::removeKeys(const std::vector<std::string>& keys,
                                         const std::vector<std::string>& directories) {
  Json::Value names(Json::arrayValue);
  std::map<std::string, std::vector<std::string>> here;  // by the name of their file
  for (const std::string& key : keys) {
    names.append(CompleteKey(key));
    if (HasCopyHere(key)) here[toLeagalFileName(key)].push_back(key);
  }
  for (const std::string& directory : directories) names.append(directory + "/");

  // As removeKey does, with every file locked until the backend has removed the keys too. Each
  // file is locked once, and all in the order of their names.
  std::deque<StoreFile> files;
  std::vector<std::string> were_here;
  for (const auto& [file_name, members] : here) {
    StoreFile& file = files.emplace_back(kStoreDir, file_name);
    for (const std::string& key : members) {
      if (file && file.Put(CompleteKey(key), std::nullopt) > 0) were_here.push_back(key);
    }
  }
  const bool removed = RunBackendCommand("del_many", CompactJson(names));
  for (const std::string& key : were_here) MarkServices(key);
  return removed;
}

bool OrvexaServerBACKENDWrap::ls(const std::string& key, std::vector<std::string>& names) {
  std::string output;
  const auto status = ReadBackendCommand("list", CompleteKey(key), output);
  if (!status) return false;
  if (*status < 0) {
    names.clear();
    return false;
  }
  std::vector<std::string> children;
  stringSplit(children, output, " ", true, false);
  const size_t prefix = key.size() + 1;
  for (const std::string& child : children) {
    if (child.size() > prefix) names.push_back(child.substr(prefix));
  }
  return true;
}

bool OrvexaServerBACKENDWrap::getTree(const std::string& key, Json::Value& tree) {
  if (!exist(key)) return true;
  std::vector<std::string> children;
  if (!ls(key, children)) {
    MAILLOG_ERR("Failed to list tree %s", key.c_str());
    return false;
  }
  for (const std::string& child : children) {
    std::string value;
    if (getKey(key + "/" + child, value, false)) {
      tree[child] = value;
    } else {
      MAILLOG_ERR("Failed to get key %s", child.c_str());
    }
  }
  return true;
}

}  // namespace ZARV::ORVEXA_SERVER
