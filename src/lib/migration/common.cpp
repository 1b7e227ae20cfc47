#include "migration/common.h"

#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/migration/task.h>
#include <zarvtarnwell/platform/os/digest.h>
#include <zarvtarnwell/platform/os/file_replacer.h>
#include <zarvtarnwell/platform/os/json.h>
#include <zarvtarnwell/platform/package/owner.h>
#include <zarvtarnwell/platform/package/paths.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

using namespace zarvtarnwell;

namespace ZARV::ORVEXA_SERVER {

WLIBCPidFileProcess ImportProcessOf(const std::string& name) {
  uid_t uid = static_cast<uid_t>(-1);  // nobody's, if the package user is missing
  gid_t gid;
  if (mailUGidGet(kPackageUser, uid, gid) < 0) uid = static_cast<uid_t>(-1);
  // After an interpreter and its options, the program, and later its configuration in this task's
  // directory: "-c" is the program's option there, and a path of the task's own.
  const std::string config = TaskDir(name) + kImportConfigFile;
  return {uid, [config](const std::vector<std::string>& command) {
            const auto program = std::find(command.begin(), command.end(), kImportProgram);
            if (program == command.end()) return false;
            for (auto argument = program + 1; argument + 1 < command.end(); ++argument) {
              if (*argument == "-c") return argument[1] == config;
            }
            return false;
          }};
}

bool ImportWaiterRuns(const std::string& name) {
  const WLIBCPidFileProcess waiter = {0, [&](const std::vector<std::string>& command) {
                                        return command.size() > 3 && command[0] == kTaskUtil &&
                                               command[1] == "import" && command[2] == name;
                                      }};
  return WLIBCPidFileProcessGet(kImportWaiterPidPrefix + Sha256Hex(name) + ".pid", waiter) > 0;
}

int ActivityOf(const std::string& name) {
  const int activity = MigrationTask::isTaskRunning(name);
  if (activity < 0) MAILLOG_ERR("failed to get the running status of task [%s]", name.c_str());
  return activity;
}

bool MayChangeSettings(const std::string& name) {
  if (MigrationTask::isTaskRunning(name) == kTaskIdle) return true;
  MAILLOG_ERR("cannot set config");
  return false;
}

bool WritePrivateJson(const std::string& path, const Json::Value& content, const char* kind) {
  FileReplacer file(path, 0600, kPackageUser);
  file.Write(CompactJson(content));
  if (file.Commit()) return true;
  const char* const error = strerror(errno);
  if (file.failed_step() == FileReplacer::Step::kCreate) {
    MAILLOG_ERR("failed to open the temp %s file [%s]", kind, file.temp_path().c_str());
  } else {
    MAILLOG_ERR("failed to copyfile, [%s] => [%s], error[%s]", file.temp_path().c_str(),
                path.c_str(), error);
  }
  return false;
}

std::optional<std::string> ReadTaskFile(const std::string& path) {
  std::optional<std::string> content = ReadWholeFile(path);
  if (!content) MAILLOG_ERR("failed to open file [%s]", path.c_str());
  return content;
}

std::optional<std::vector<std::string>> ListEntries(const std::string& directory,
                                                    std::string_view filter, WLIBCEnumMode mode) {
  std::vector<std::string> names;
  if (WLIBCFileEnumDir(directory, filter, names, mode) >= 0) return names;
  MAILLOG_ERR("Failed to list Dir %s error [%s]", directory.c_str(), strerror(errno));
  return std::nullopt;
}

bool MakePackageDirectory(const std::string& path) {
  uid_t uid;
  gid_t gid;
  if (mailUGidGet(kPackageUser, uid, gid) < 0) return false;
  if (ZARVFSMkdirP(path, uid, gid, 0755) == 0) return true;
  MAILLOG_ERR("failed to mkdir, path [%s], error[%s]", path.c_str(), strerror(errno));
  return false;
}

void splitLogIdentity(const std::string& identity, std::string& source, std::string& destination) {
  const size_t arrow = identity.find(kPairArrow);
  if (arrow == identity.npos || arrow + strlen(kPairArrow) == identity.size()) {
    source = destination = identity;
  } else {
    source = identity.substr(0, arrow);
    destination = identity.substr(arrow + strlen(kPairArrow));
  }
}

}  // namespace ZARV::ORVEXA_SERVER
