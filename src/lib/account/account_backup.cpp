#include <zarvtarnwell/account/account_paths.h>

#include <zarvtarnwell/conf/settings_db.h>
#include <zarvtarnwell/core/DBHandler.h>
#include <zarvtarnwell/core/exception.h>
#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/platform/os/file.h>
#include <zarvtarnwell/platform/os/file_replacer.h>
#include <zarvtarnwell/platform/package/owner.h>
#include <zarvtarnwell/platform/package/paths.h>
#include <zarvtarnwell/policy/ActiveDBHandler.h>
#include <zarvtarnwell/policy/alias.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

#include "cluster/pushed_database.h"
#include "core/path_walker.h"

using namespace zarvtarnwell;

namespace {

constexpr char kBackupDir[] = "/var/spool/@Orvexa-Server/alias_bkp";

constexpr std::pair<std::string_view, const char*> kSuffixes[] = {
    {kActiveListDb, "_active_list_db"},
    {kAliasDb, ""},
    {kSettingsDBPath, "_tarnwell"},
};

// The databases and their backups lie in directories of the package user's, which can put
// anything in their place at any moment: a link that would have root read, move or send to every
// node whatever it points at, or a pipe that would hold root up. So root takes only the package
// user's own regular file, reached by the path walker and found no planted name, and reads owner
// and bytes from the very file that it checked.
class Databases {
 public:
  // Throws LogException (kFileCheckDir) if there can be no backup directory. It is the package
  // user's even when root makes it, so that both can move files in.
  Databases() {
    if (mailUGidGet(kPackageUser, uid_, gid_) != 0 ||
        ZARVFSMkdirP(kBackupDir, uid_, gid_, 0755) != 0) {
      throw LOG_EXCEPTION(kFileCheckDir, kBackupDir);
    }
  }

  // The name `path`, which need not exist, in a directory that the walker reached.
  static std::optional<Place> Reach(const std::string& path) {
    std::optional<Place> place = Locate(path, LastLink::kKeep);
    if (!place) MAILLOG_ERR("cannot reach %s: %s", path.c_str(), strerror(errno));
    return place;
  }

  // Whether the name holds a database of the package user's own.
  bool IsOwn(const Place& place) const {
    struct stat directory;
    return place.status && S_ISREG(place.status->st_mode) && place.status->st_uid == uid_ &&
           fstat(place.directory.get(), &directory) == 0 && !IsPlanted(directory, *place.status);
  }

  // Moves the database at `from`, which must be the package user's own, to the name `to`, in
  // place of whatever stands there, a link included. What arrives is the very file that was
  // checked, whatever has become of the name it was found under since. Between file systems it is
  // copied. False, with a log line, on failure.
  bool Move(const Place& from, const Place& to) const {
    UniqueFd file = IsOwn(from) ? from.OpenFile() : UniqueFd();
    struct stat status;
    if (!file || fstat(file.get(), &status) != 0 || status.st_uid != uid_) {
      MAILLOG_ERR("%s is not a database of the package user's", from.path.c_str());
      return false;
    }
    if (!LinkInPlace(file.get(), to) && (errno != EXDEV || !CopyInPlace(file.get(), status, to))) {
      MAILLOG_ERR("cannot move %s to %s: %s", from.path.c_str(), to.path.c_str(), strerror(errno));
      return false;
    }
    if (unlinkat(from.directory.get(), from.name.c_str(), 0) != 0) {
      MAILLOG_ERR("cannot remove %s: %s", from.path.c_str(), strerror(errno));
      return false;
    }
    return true;
  }

 private:
  // A new name for the open file, renamed over `to`.
  static bool LinkInPlace(int file, const Place& to) {
    const int directory = to.directory.get();
    const std::string temporary = TemporaryName();
    const std::string self = "/proc/self/fd/" + std::to_string(file);
    if (linkat(AT_FDCWD, self.c_str(), directory, temporary.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      return false;
    }
    if (renameat(directory, temporary.c_str(), directory, to.name.c_str()) == 0) return true;
    const int error = errno;
    unlinkat(directory, temporary.c_str(), 0);
    errno = error;
    return false;
  }

  bool CopyInPlace(int file, const struct stat& status, const Place& to) const {
    FileReplacer copy(to.name, status.st_mode & 0644, {uid_, gid_}, to.directory.get());
    char chunk[1 << 16];
    ssize_t size = 0;
    while (copy.ok() && (size = TEMP_FAILURE_RETRY(read(file, chunk, sizeof chunk))) > 0) {
      copy.Write({chunk, static_cast<size_t>(size)});
    }
    return size == 0 && copy.Commit();
  }

  uid_t uid_ = -1;
  gid_t gid_ = -1;
};

}  // namespace

std::string GetBkpAccountFolderPrefix(const std::string& first, const std::string& second) {
  const std::string name = first + "_" + second;
  if (!IsPlainFileName(name)) throw LOG_EXCEPTION(kInternal, "illegal backup name: " + name);
  return kBackupDir + ("/" + name);
}

std::string GetBkpAccountFolderSuffix(const std::string& db_path) {
  for (const auto& [path, suffix] : kSuffixes) {
    if (path == db_path) return suffix;
  }
  return "_" + db_path.substr(db_path.rfind('/') + 1);
}

void MoveToBkpAccountFolder(const std::map<std::string, std::string>& databases,
                            const std::string& left_first, const std::string& entered_first,
                            const std::string& left_second, const std::string& entered_second) {
  const std::string left = GetBkpAccountFolderPrefix(left_first, left_second);
  const std::string entered = GetBkpAccountFolderPrefix(entered_first, entered_second);
  const Databases files;

  for (const auto& [path, key] : databases) {
    if (path.empty()) continue;
    const std::string suffix = GetBkpAccountFolderSuffix(path);
    const std::optional<Place> current = Databases::Reach(path);
    const std::optional<Place> kept = Databases::Reach(left + suffix);
    std::optional<Place> backup = Databases::Reach(entered + suffix);
    // A backup that cannot be restored is found before its database moves away.
    if (!backup || (backup->status && !files.IsOwn(*backup))) {
      if (backup) MAILLOG_ERR("%s is not a database of the package user's", backup->path.c_str());
      throw LOG_EXCEPTION(kInternal, "restore db fail: " + path);
    }
    // Going on after a failure would restore the other backup over the only copy.
    if (!current || !kept || (current->status && !files.Move(*current, *kept))) {
      throw LOG_EXCEPTION(kInternal, "move db fail: " + path);
    }
    // Found again: it may be the one just left, if both settings have the same name.
    backup = Databases::Reach(entered + suffix);
    if (!backup) throw LOG_EXCEPTION(kInternal, "restore db fail: " + path);
    if (!backup->status) continue;
    if (!files.Move(*backup, *current)) throw LOG_EXCEPTION(kInternal, "restore db fail: " + path);
    // A restored file goes the way of every pushed database: a damaged one is not sent over the
    // other nodes' sound copies.
    DBHandler restored(path, "");
    if (!PushDatabase(key.c_str(), restored)) {
      MAILLOG_ERR("sync db fail: key(%s), %s", key.c_str(), path.c_str());
    }
  }
}
