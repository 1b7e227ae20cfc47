// A task's name, directory and configuration file.

#include <zarvtarnwell/migration/task.h>

#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/platform/os/json.h>
#include <zarvtarnwell/platform/os/text.h>

#include <algorithm>
#include <array>

#include "migration/common.h"

using namespace zarvtarnwell;

namespace ZARV::ORVEXA_SERVER {
namespace {

constexpr char kConfigFile[] = "/config";
constexpr char kKeyFile[] = "/json_keyfile";

// By ServerType.
constexpr std::array<std::string_view, 8> kServerNames = {
    "Common IMAP", "Exchange Server", "GMail",      "Hotmail",
    "Yahoo",       "G Suite",         "Office 365", "Google Workspace"};

}  // namespace

MigrationTask::MigrationTask(const std::string& name) : dir_(TaskDir(name)), name_(name) {}

// The name becomes a directory and the argument of programs.
int MigrationTask::checkTaskName(const std::string& name) {
  if (IsPlainFileName(name) && name.find_first_of("\"\\:") == name.npos && !name.starts_with('-') &&
      !HasControlCharacter(name)) {
    return 0;
  }
  MAILLOG_ERR("The task name [%s] is illegal", name.c_str());
  return -1;
}

bool MigrationTask::taskDirExist(const std::string& path) { return WLIBCFileCheckDir(path); }

ServerType MigrationTask::serverTypeToEnum(const std::string& name) {
  const auto found = std::ranges::find(kServerNames, name);
  if (found == kServerNames.end()) return kServerCommonImap;
  return static_cast<ServerType>(found - kServerNames.begin());
}

std::string MigrationTask::enumToServerType(ServerType type) {
  const bool known = static_cast<size_t>(type) < kServerNames.size();
  return std::string(kServerNames[known ? type : kServerCommonImap]);
}

int MigrationTask::createTaskDir() {
  return checkTaskName(name_) == 0 && MakePackageDirectory(dir_) ? 0 : -1;
}

int MigrationTask::checkAndCreateTaskDir() {
  if (checkTaskName(name_) < 0) return -1;
  return taskDirExist(dir_) ? 0 : createTaskDir();
}

int MigrationTask::loadConfigFromFile(bool must_exist) {
  if (!IsPlainFileName(name_) || !WLIBCFileExist(dir_ + kConfigFile)) {
    if (!must_exist) return 0;
    MAILLOG_ERR("task direcrtoy[%s] does not exist", dir_.c_str());
    return -1;
  }
  std::optional<Json::Value> config = ReadJsonFile(dir_ + kConfigFile);
  // Null is what a task saves before anything is set.
  if (!config || !(config->isObject() || config->isNull())) {
    MAILLOG_ERR("failed to load config");
    return -1;
  }
  config_ = std::move(*config);
  loaded_ = true;
  return 0;
}

int MigrationTask::saveConfigToFile() { return SaveJson(kConfigFile, config_) ? 0 : -1; }

int MigrationTask::savePrivateKeyToFile(const Json::Value& key) {
  return SaveJson(kKeyFile, key) ? 0 : -1;
}

bool MigrationTask::LoadOnce(bool must_exist) {
  return loaded_ || loadConfigFromFile(must_exist) == 0;
}

bool MigrationTask::SaveJson(const char* file, const Json::Value& content) {
  return checkAndCreateTaskDir() == 0 && WritePrivateJson(dir_ + file, content, "config");
}

}  // namespace ZARV::ORVEXA_SERVER
