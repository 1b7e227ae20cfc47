#include <zarvtarnwell/cluster/backendWrapper.h>

#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/core/utils/text.h>
#include <zarvtarnwell/platform/os/file.h>
#include <zarvtarnwell/platform/package/key_tree.h>
#include <zarvtarnwell/platform/package/paths.h>
#include <zarvtarnwell/platform/package/store_reader.h>

#include <json/value.h>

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

bool OrvexaServerBACKENDWrap::removeKey(const std::string& key) {
  const std::string completed = CompleteKey(key);
  const std::string file_name = toLeagalFileName(key);
  // A lock file stays until the next boot, and every task of a queue would leave one of its own.
  if (!orvexa::config::KeyTreeStore::instance().isMirrored(key) &&
      !WLIBCFileExist(kStoreDir + file_name)) {
    return RunBackendCommand("del", completed);
  }

  // Both under the file's lock, or the dispatcher could copy the key back in between.
  StoreFile file(kStoreDir, file_name);
  const bool was_here = file && file.Put(completed, std::nullopt) > 0;
  const bool removed = RunBackendCommand("del", completed);
  if (was_here) MarkServices(key);
  return removed;
}

bool OrvexaServerBACKENDWrap::removeDir(const std::string& key) {
  return RunBackendCommand("del_dir", key);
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
