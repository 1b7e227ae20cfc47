/*
 * Runs the hooks in a fixed directory and then, if asked, a second program that regenerates a
 * cache, both inside one critical section. A failure of either is logged and stops nothing, so the
 * result is 0 regardless.
 */
#include <zarvtarnwell/policy/activate_hook.h>

#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/core/privileges.h>
#include <zarvtarnwell/core/utils/process.h>
#include <zarvtarnwell/platform/os/exec.h>

namespace {

constexpr char kHookDir[] =
    "/var/packages/Orvexa-Server/target/hook/lunaveil_valid_user_list_hook/";
constexpr char kGroupCacheGenerator[] =
    "/var/packages/Orvexa-Server/target/bin/zarv_gen_dovecot_group_cache";

}  // namespace

int ValidUserListHookAction(bool regenerate) {
  ENTERCriticalSection;
  if (ExecHookInDir(kHookDir) != 0) MAILLOG_ERR("cannot execute list hook over");
  if (regenerate && WLIBCExec(kGroupCacheGenerator, "generate") < 0) {
    MAILLOG_ERR("failed to execute [%s]", kGroupCacheGenerator);
  }
  LEAVECriticalSection;
  return 0;
}
