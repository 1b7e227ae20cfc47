#include <zarvtarnwell/account/dovecot_util.h>

#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/core/utils/text.h>
#include <zarvtarnwell/platform/os/exec.h>
#include <zarvtarnwell/platform/os/file_replacer.h>
#include <zarvtarnwell/platform/os/user.h>
#include <zarvtarnwell/platform/package/paths.h>

#include <map>

namespace zarvtarnwell::dovecot {
namespace {

constexpr char kGroupCache[] = "/var/run/dovecot/zarv_group_cache_file";

// `known` keeps the names from one user to the next.
std::vector<std::string> GroupNames(const std::string& user, std::map<gid_t, std::string>& known) {
  std::vector<gid_t> gids;
  if (WLIBGroupInfoListGet(user, gids) < 0) return {};
  std::vector<std::string> names;
  for (const gid_t gid : gids) {
    if (const auto name = known.find(gid); name != known.end()) {
      names.push_back(name->second);
    } else if (ZARVGROUP group; ZARVGroupGetByGID(gid, group) == 0) {
      std::string& real_name = names.emplace_back(group.name);
      if (WLIBGroupRealNameGet(group.name, real_name) == 0) {
        known.emplace(gid, real_name);
      } else {
        MAILLOG_ERR("Convert realname fail %s", group.name.c_str());
      }
    }
  }
  return names;
}

void LogFailure(const FileReplacer& file) {
  const std::string path = file.temp_path();
  switch (file.failed_step()) {
    case FileReplacer::Step::kCreate:
      return MAILLOG_ERR("Failed to open file %s", path.c_str());
    case FileReplacer::Step::kOwner:
      return MAILLOG_ERR("chmod %s fail, %m", path.c_str());
    case FileReplacer::Step::kRename:
      return MAILLOG_ERR("rename %s fail, %m", path.c_str());
    default:
      return MAILLOG_ERR("write %s fail, %m", path.c_str());
  }
}

}  // namespace

bool isDovecotRunning() { return WLIBCExecl(kDovecotScript, kExecWait, "status") == 0; }

int generateDovecotGroupCache(const std::list<std::string>& names, bool /*unique_temporary*/) {
  FileReplacer file(kGroupCache, 0600);
  std::map<gid_t, std::string> known;
  for (const std::string& name : names) {
    if (HasControlCharacter(name)) {
      MAILLOG_ERR("illegal account name for the group cache");
      return -1;
    }
    if (!file.Write(name + "=" + StringJoin(GroupNames(name, known), ",") + "\n")) break;
  }
  if (file.Commit()) return 0;
  LogFailure(file);
  return -1;
}

}  // namespace zarvtarnwell::dovecot
