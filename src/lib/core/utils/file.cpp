/*
 * Wraps POSIX calls and the platform library for work on files: making and publishing temporary
 * files, copying a stream, locking, checking paths, reading one section of a configuration file
 * and finding the mail log. No state is shared between calls; what must outlive one goes back to
 * the caller. The lock pair shows this: oxrFileLockByFile hands out the descriptor that
 * oxrFileUnlockByFile later takes. GetPostfixLogPath builds on GetOrvexaServerLogDirPath.
 */
#include <zarvtarnwell/core/utils/file.h>

#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/core/privileges.h>
#include <zarvtarnwell/core/utils/text.h>
#include <zarvtarnwell/platform/os/error.h>
#include <zarvtarnwell/platform/os/file.h>
#include <zarvtarnwell/platform/os/file_lock.h>
#include <zarvtarnwell/platform/os/text.h>
#include <zarvtarnwell/platform/package/owner.h>
#include <zarvtarnwell/platform/package/paths.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <optional>

using namespace zarvtarnwell;

// Only the name outlives the call, written into the caller's writable buffer. The empty file stays
// on disk for the caller to open by name and remove.
int orxMkstemp(char* pattern) {
  if (!pattern || strlen(pattern) <= strlen("XXXXXX")) return -1;
  return UniqueFd(mkostemp(pattern, O_CLOEXEC)) ? 0 : -1;
}

// The mode is set before the rename, so nobody finds the file under its final name with the
// temporary mode. The result depends on the rename alone.
int renameTmpFileAndChmod(const char* temp_path, const char* path) {
  if (fchmodat(AT_FDCWD, temp_path, 0644, AT_SYMLINK_NOFOLLOW) != 0) {
    MAILLOG_ERR("chmod %s fail, %s", temp_path, strerror(errno));
  }
  // This replaces an existing file in one step, but works only within one filesystem. On failure
  // the temporary file is left to the caller.
  if (rename(temp_path, path) != 0) {
    MAILLOG_ERR("rename %s fail, %s", temp_path, strerror(errno));
    return -1;
  }
  return 0;
}

// Copies what is left of the input, which stays open for the caller to close.
int PopenToFile(FILE* input, const char* path, const char* mode) {
  FILE* const output = input && path && mode ? fopen(path, mode) : nullptr;
  if (!output) return -1;
  char chunk[1024];
  size_t size = 0;
  do {
    size = fread(chunk, 1, sizeof chunk, input);
  } while (size > 0 && fwrite(chunk, 1, size, output) == size);
  // The loop ends alike at the end of the input and on an error, so the stream flags have to tell
  // them apart.
  const bool copied = !ferror(input) && !ferror(output);
  // fclose stands first so that it runs in either case. It also flushes the buffer, so a full disk
  // may show only here.
  return fclose(output) == 0 && copied ? 0 : -1;
}

bool oxrFileLockByFile(const char* path, bool exclusive, int* fd) {
  if (fd) *fd = -1;
  if (!path || !fd) {
    WLIBC_ERR_SET(kErrBadParameter);
    return false;
  }
  uid_t uid;
  gid_t gid;
  if (mailUGidGet(kPackageUser, uid, gid) < 0) {
    WLIBC_ERR_SET(kErrOpen);
    return false;
  }
  // Whoever can open the file can hold the lock, so it is the package user's alone. A file that
  // somebody else made first, or could open, gives way to a new one (in a sticky directory only
  // for root); a link is refused, as the caller may not mean to replace it.
  const auto is_lone_file = [&] {
    // lstat does not follow a link, and a link count of 1 rules out a file that has a second name
    // elsewhere.
    struct stat status;
    return lstat(path, &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink == 1;
  };
  const FileLock::Kind kind = exclusive ? FileLock::kExclusive : FileLock::kShared;
  std::optional<FileLock> lock;
  for (bool replaced = false;; replaced = true) {
    lock.emplace(path, FileLock::kForever, kind, uid);
    // Only EPERM on such a lone file leads to a replacement, and only once: the second attempt is
    // final.
    if (*lock || replaced || errno != EPERM || !is_lone_file()) break;
    if (!ReplaceStrangersLockFile(path, uid, gid, 0600) && errno != 0) break;
  }
  if (!*lock) return false;  // with the platform's error code set
  // From here the descriptor belongs to this function, so each way out must close it or pass it
  // on.
  const int held = lock->Release();
  if (!FileOwner(uid, gid).Apply(held, 0600)) {
    close(held);
    return false;
  }
  *fd = held;
  return true;
}

bool oxrFileUnlockByFile(int fd) { return WLIBCFileUnlockByFile(fd) != 0; }

bool orxDirectoryExist(const char* path) { return path && WLIBCFileCheckDir(path); }

// Null and failure both give 0, the same as a file dated at the epoch.
time_t orxGetFileMtime(const char* path) {
  struct stat status;
  return path && stat(path, &status) == 0 ? status.st_mtime : 0;
}

// The list of directories ends with a null pointer.
int checkPathValid(const char* const* directories, const char* path) {
  for (; path && directories && *directories; ++directories) {
    char resolved[PATH_MAX];
    // The guard lives as long as this if statement, so root's rights cover realpath and end before
    // the comparison. A directory that does not resolve is skipped.
    if (const RunAsGuard root(0, 0); !realpath(*directories, resolved)) continue;
    const std::string directory = resolved;
    // The added slash keeps neighbours apart: "/data/mail" admits "/data/mail/a" but not
    // "/data/mailbox".
    if (path == directory || std::string_view(path).starts_with(directory + "/")) return 1;
  }
  return 0;
}

// Appends to the list without clearing it. A section that is not found gives 0 and adds nothing.
int GetSectionContent(const char* path, const char* section, std::list<std::string>& lines) {
  if (!path || !section) {
    MAILLOG_ERR("Bad Parameter");
    return -1;
  }
  const std::optional<std::string> content = ReadRegularFile(path, Links::kFollow);
  if (!content) {
    MAILLOG_ERR("Open %s fail", path);
    return -1;
  }

  const std::vector<std::string> file = WholeLines(*content, path);
  auto line = std::ranges::find_if(
      file, [&](const std::string& text) { return WLIBCIFileMatchSection(text, section); });
  // The search stops on the section's header, which is not part of the content.
  if (line != file.end()) ++line;
  for (; line != file.end() && !line->starts_with('['); ++line) {
    const std::string_view trimmed = TrimSpace(*line);
    if (trimmed.empty()) {
      MAILLOG_ERR("WLIBCStrTrimSpace : %s fail", line->c_str());
    } else {
      lines.emplace_back(trimmed);
    }
  }
  return 0;
}

std::string GetOrvexaServerLogDirPath() {
  // readlink writes no terminator; the zeroed buffer and the byte held back supply it.
  char target[512] = {};
  if (readlink(kTargetDir, target, sizeof target - 1) < 0) return "";
  const int volume = ZARVVolIDParse(target);
  if (volume < 1) {
    MAILLOG_ERR("Failed to ZARVVolIDParse %s error [%s]", target, strerror(errno));
    return "";
  }
  return StringPrintf("/volume%d/@maillog", volume);
}

std::string GetPostfixLogPath() {
  const std::string directory = GetOrvexaServerLogDirPath();
  // Without this check, an unknown directory would turn into "/maillog" at the root.
  return directory.empty() ? "" : directory + "/maillog";
}
