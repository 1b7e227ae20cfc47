/*
 * Keeps the generation numbers as decimal text in the backend, one for each key and one for each
 * pair of key and node. All four public functions build a name and go through Read or Write, so
 * both kinds follow the same rules.
 */
#include "cluster/file_push/generation.h"

#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/platform/os/text.h>
#include <zarvtarnwell/platform/package/cluster_keys.h>

#include "cluster/backend_command.h"

namespace zarvtarnwell::file_push {
namespace {

// Below the backend's own directory of the push: no node keeps a copy of these keys.
std::string KeyName(const std::string& key) { return kFilePushDir + ("/generation/" + key); }
// The node comes last: key "a" and node "n1" end in "/held/a/n1", apart from the key's own
// "/generation/a".
std::string CopyName(const std::string& key, const std::string& node) {
  return kFilePushDir + ("/held/" + key + "/" + node);
}

// Status 1 stands for a number that was never written and reads as 0. Otherwise "7" gives 7, while
// "-1", text that is no number or any other status gives nothing, so a failed read is not mistaken
// for generation 0.
std::optional<int> Read(const std::string& name) {
  std::string text;
  const std::optional<int> status = ReadBackendCommand("linear_get", name, text);
  if (status == 1) return 0;
  const std::optional<int> number = ParseNumber<int>(text);
  if (status == 0 && number && *number >= 0) return number;
  MAILLOG_ERR("Failed to read the generation [%s]", name.c_str());
  return std::nullopt;
}

bool Write(const std::string& name, int generation) {
  if (RunBackendCommand("set", name, std::to_string(generation), "0")) return true;
  MAILLOG_ERR("Failed to set the generation [%s] to %d", name.c_str(), generation);
  return false;
}

}  // namespace

std::optional<int> KeyGeneration(const std::string& key) { return Read(KeyName(key)); }

std::optional<int> CopyGeneration(const std::string& key, const std::string& node) {
  return Read(CopyName(key, node));
}

bool SetKeyGeneration(const std::string& key, int generation) {
  return Write(KeyName(key), generation);
}

bool SetCopyGeneration(const std::string& key, const std::string& node, int generation) {
  return Write(CopyName(key, node), generation);
}

}  // namespace zarvtarnwell::file_push
