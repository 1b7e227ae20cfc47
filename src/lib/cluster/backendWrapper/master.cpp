// Which node's server is the backend's master.

#include <zarvtarnwell/cluster/tarnwell_cluster.h>
#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/platform/os/subprocess.h>
#include <zarvtarnwell/platform/package/paths.h>

#include "cluster/backend_command.h"
#include "cluster/backend_password.h"

using namespace zarvtarnwell;

namespace ZARV::ORVEXA_SERVER {
namespace {

constexpr char kRedisCli[] = "/var/packages/Orvexa-Server/target/usr/bin/redis-cli";

// Whether this node's server carried out the command.
bool TellLocalServer(const std::string& password, const Argv& command) {
  Argv argv = {kRedisCli, "-p", std::to_string(kBackendPort)};
  argv.insert(argv.end(), command.begin(), command.end());
  // Anybody can read a command line.
  Subprocess::Options options = {.pipe_output = true};
  if (!password.empty()) options.environment = {"REDISCLI_AUTH=" + password};

  // redis-cli exits with 0 when the server refuses, so the answer has to be read.
  const auto client = Subprocess::Start(argv, options);
  std::string answer;
  return client && client->Read(answer) && client->Wait() == 0 && answer.starts_with("OK");
}

}  // namespace

bool OrvexaServerBACKENDWrap::isRedisMaster() {
  std::string master;
  return ReadBackendCommand("get_redis_master_ip", "", master).has_value() &&
         master == ZARVMailNodeCluster().getHostIP();
}

bool OrvexaServerBACKENDWrap::becomeRedisMaster() {
  const std::optional<std::string> password = ReadBackendPassword();
  if (!password) return false;
  if (!TellLocalServer(*password, {"SLAVEOF", "NO", "ONE"})) {
    MAILLOG_ERR("Failed to set slaveof no one");
    return false;
  }
  if (!TellLocalServer(*password, {"CONFIG", "rewrite"})) {
    MAILLOG_ERR("Failed to config rewrite");
    return false;
  }
  return true;
}

}  // namespace ZARV::ORVEXA_SERVER
