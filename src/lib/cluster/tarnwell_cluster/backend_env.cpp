// The files that configure this node's backend server, and the high-availability modes.

#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/core/utils/file.h>
#include <zarvtarnwell/platform/os/file.h>
#include <zarvtarnwell/platform/os/file_replacer.h>
#include <zarvtarnwell/platform/os/json.h>
#include <zarvtarnwell/platform/os/key_value.h>
#include <zarvtarnwell/platform/os/network.h>
#include <zarvtarnwell/platform/os/text.h>
#include <zarvtarnwell/platform/package/owner.h>
#include <zarvtarnwell/platform/package/paths.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "cluster/backend_password.h"
#include "cluster/tarnwell_cluster/management.h"

using namespace zarvtarnwell;

namespace ZARV::ORVEXA_SERVER {
namespace {

constexpr char kRedisTemplate[] = "/var/packages/Orvexa-Server/target/etc/template/redis.template";
constexpr char kPlatformInfo[] = "/etc.defaults/zarvinfo.conf";

// A text as one argument of a Redis directive, whatever it holds.
std::string RedisWord(const std::string& text) {
  const auto plain = [](char c) { return c > ' ' && c <= '~' && !std::strchr("\"'\\", c); };
  if (std::ranges::all_of(text, plain)) return text;
  std::string word = "\"";
  for (const char c : text) {
    word += plain(c) ? std::string(1, c) : StringPrintf("\\x%02x", static_cast<unsigned char>(c));
  }
  return word + '"';
}

bool GiveToPackage(const std::string& path, mode_t mode) {
  if (mailFileOwnerModeSet(path, kPackageUser, mode) == 0) return true;
  MAILLOG_ERR("Failed to set owner and mode of %s, error: %s", path.c_str(), strerror(errno));
  return false;
}

bool MakeBackendDir() {
  if (mkdir(kBackendDir, 0755) != 0 && errno != EEXIST) {
    MAILLOG_ERR("Failed to mkdir dir %s/, error: %s", kBackendDir, strerror(errno));
    return false;
  }
  return GiveToPackage(kBackendDir, 0755);
}

// Returns the path of the server's log, or an empty text.
std::string MakeLogFile() {
  const std::string directory = GetOrvexaServerLogDirPath();
  if (directory.empty()) return "";
  const std::string path = directory + "/redis.log";
  FileReplacer(path, 0644, kPackageUser).CommitIfAbsent();
  return GiveToPackage(path, 0644) ? path : "";
}

bool WriteRedisConf(const std::string& directives) {
  const std::optional<std::string> head = ReadWholeFile(kRedisTemplate);
  if (!head) {
    MAILLOG_ERR("Failed to open %s", kRedisTemplate);
    MAILLOG_ERR("Failed copy config");
    return false;
  }
  FileReplacer file(kRedisConf, 0600, kPackageUser);
  file.Write(*head + directives);
  if (file.Commit()) return true;

  if (file.failed_step() == FileReplacer::Step::kCreate) {
    MAILLOG_ERR("Failed get temp filename");
  } else if (file.failed_step() == FileReplacer::Step::kRename) {
    MAILLOG_ERR("Failed to rename %s to %s, error: %s", file.temp_path().c_str(), kRedisConf,
                strerror(errno));
  } else {
    MAILLOG_ERR("Failed to write to %s", file.temp_path().c_str());
  }
  return false;
}

}  // namespace

bool ZARVMailNodeCluster::genBackendConf(const std::string& password) {
  Json::Value settings;
  settings["password"] = password;
  if (ReplaceFile(kBackendConf, CompactJson(settings), 0600, kPackageUser)) return true;
  MAILLOG_ERR("Failed to open json file %s, error [%s]", kBackendConf, strerror(errno));
  return false;
}

bool ZARVMailNodeCluster::setupBackendEnv(const std::vector<std::string>& ips,
                                          const std::string& selfIP) {
  const std::optional<std::string> password = ReadBackendPassword();
  if (!password) return false;
  const std::string& master = ips.empty() ? selfIP : ips.front();
  if (master.empty() && !selfIP.empty()) {
    MAILLOG_ERR("The backend master has no address");
    return false;
  }
  if (!MakeBackendDir()) return false;
  const std::string log = MakeLogFile();
  if (log.empty()) return false;

  std::string directives;
  if (selfIP != master) {
    directives += StringPrintf("slaveof %s %d\n", RedisWord(master).c_str(), kBackendPort);
  }
  if (!password->empty()) {
    directives += "requirepass " + RedisWord(*password) + '\n';
    directives += "masterauth " + RedisWord(*password) + '\n';
  }
  directives +=
      StringPrintf("port %d\ndir  %s/\nlogfile %s\n", kBackendPort, kBackendDir, log.c_str());
  return WriteRedisConf(directives);
}

bool ZARVMailNodeCluster::isXA() {
  return WLIBCFileCheckKeyValue(kPlatformInfo, "support_xa", "yes");
}

bool ZARVMailNodeCluster::isKXV() { return ZARVHAIsRunning() && !isXA(); }

bool ZARVMailNodeCluster::isValidKXVEnv() { return getPeersNum() == 1 && isKXV(); }

}  // namespace ZARV::ORVEXA_SERVER
