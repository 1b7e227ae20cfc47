/*
 * Ties a user id to a mail directory, measures that directory and deletes it. An object can be
 * made from the uid, the path or both; whichever is missing is derived from the other, and the
 * form of the path is judged at once. Measuring opens the top directory as root and walks down
 * through open descriptors, while deletion judges the path anew before it removes anything.
 */
#include <zarvtarnwell/account/control/base_maildir.h>

#include <zarvtarnwell/conf/smtp_ext.h>
#include <zarvtarnwell/core/exception.h>
#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/platform/os/descriptor.h>
#include <zarvtarnwell/platform/os/file.h>
#include <zarvtarnwell/platform/os/text.h>
#include <zarvtarnwell/platform/package/maildir.h>
#include <zarvtarnwell/platform/package/paths.h>
#include <zarvtarnwell/platform/sdk/run_as.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <memory>
#include <regex>

namespace zarvtarnwell::account {
namespace {

// The walk runs as root while the owner, and mail delivery, change the tree. So each step starts
// from the open parent and follows no link, and what has gone meanwhile counts for nothing.
unsigned long long DirectoryUsage(UniqueFd directory, const std::string& path) {
  // Or the owner would decide how much stack and memory the walk takes.
  if (path.size() >= PATH_MAX) throw LOG_EXCEPTION(kFileEnumDir, path);
  // A descriptor that did not open gives a null stream, so a failure to open ends in the same
  // exception as a failure of fdopendir.
  const std::unique_ptr<DIR, int (*)(DIR*)> stream(directory ? fdopendir(directory.get()) : nullptr,
                                                   closedir);
  if (!stream) throw LOG_EXCEPTION(kFileEnumDir, path);
  // The stream closes the descriptor from here on. Released any earlier, it would leak if
  // fdopendir failed.
  const int fd = directory.Release();

  unsigned long long bytes = 0;
  // readdir answers null both at the end and on an error, so errno is cleared before each call and
  // looked at after the loop.
  for (const dirent* entry; errno = 0, (entry = readdir(stream.get())) != nullptr;) {
    const char* const name = entry->d_name;
    if (!IsPlainFileName(name)) continue;
    struct stat status;
    if (fstatat(fd, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      throw LOG_EXCEPTION(kLstat, path + "/" + name);
    }
    if (!S_ISDIR(status.st_mode)) {
      // Adds file lengths, not disk blocks: files of 1000 and 500 bytes beside a symbolic link
      // give 1500.
      if (!S_ISLNK(status.st_mode)) bytes += status.st_size;
    } else if (!ZARVEAIsHiddenFile(name)) {
      UniqueFd child(openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      // ENOTDIR means that the name has become something else since it was examined. Any other
      // failure hands an empty descriptor down, and the inner call throws.
      if (!child && (errno == ENOENT || errno == ENOTDIR)) continue;
      bytes += DirectoryUsage(std::move(child), path + "/" + name);
    }
  }
  if (errno != 0) throw LOG_EXCEPTION(kFileEnumDir, path);
  return bytes;
}

}  // namespace

BaseMaildir::BaseMaildir(unsigned int uid, const std::string& path)
    : uid(uid), path(path), valid(Valid(path)) {}

BaseMaildir::BaseMaildir(unsigned int uid) : BaseMaildir(uid, ComposePath(uid)) {}

// The uid is extracted before the path is judged, so a path whose last part has no number to read
// throws instead of giving an object that is not valid.
BaseMaildir::BaseMaildir(const std::string& path) : BaseMaildir(ExtractUid(path), path) {}

std::string BaseMaildir::ComposePath(unsigned int uid) {
  std::string path = uidGetPath(conf::SmtpExt().MaildirPath(), uid);
  if (path.empty()) {
    throw LOG_EXCEPTION(kInternal, "illegal user uid format: " + std::to_string(uid));
  }
  return path;
}

bool BaseMaildir::Valid(const std::string& path) {
  // With ".." or a zero byte, a path of the right form names some other directory.
  if (path.find("/../") != std::string::npos || HasControlCharacter(path) ||
      !WLIBCFileCheckDir(path)) {
    return false;
  }
  static const bool is_link = IsLink();
  // The last two parts must be exactly four digits and at least four: below the root,
  // /example/0010/1026 fits and /example/0010/26 does not.
  static const std::regex form(std::string("^") + kMailRoot + R"(/.+/\d{4}/\d{4,}$)");
  return is_link && std::regex_match(path, form);
}

bool BaseMaildir::IsLink() {
  struct stat status;
  // stat would follow the link and report what it points at, so the test below could not succeed.
  if (lstat(kMailRoot, &status) != 0) throw LOG_EXCEPTION(kInternal, "stat mail shared fail");
  return S_ISLNK(status.st_mode);
}

unsigned long BaseMaildir::ExtractUid(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    throw LOG_EXCEPTION(kInternal, "extract uid from path: " + path + " fail");
  }
  const std::string failed = "turn sub path into uid fail, ";
  try {
    // A path that ends in a slash leaves an empty text here, which stoul refuses with
    // invalid_argument.
    return std::stoul(path.substr(slash + 1));
  } catch (const std::invalid_argument& error) {
    throw LOG_EXCEPTION(kInternal, failed + "invalid_argument: " + error.what());
  } catch (const std::out_of_range& error) {
    throw LOG_EXCEPTION(kInternal, failed + "out_of_range: " + error.what());
  }
}

unsigned long long BaseMaildir::Usage() const {
  unsigned long long bytes = 0;
  zarvsdk::RunAsRoot("calculate maildir usage", [&] { bytes = RecursiveUsage(path); });
  return bytes;
}

// O_NOFOLLOW concerns only the last part of `dir`, so the link at the mail root can still be
// passed. A top directory that is gone throws, unlike one that vanishes during the walk.
unsigned long long BaseMaildir::RecursiveUsage(const std::string& dir) const {
  return DirectoryUsage(
      UniqueFd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)), dir);
}

void BaseMaildir::Delete() {
  // symlink_status sees a dangling link too. A directory that is already gone counts as deleted.
  if (std::filesystem::exists(std::filesystem::symlink_status(path))) {
    if (!Valid(path)) throw LOG_EXCEPTION(kInternal, "not a maildir: " + path);
    // Throws on failure, so the log line below is not reached then.
    std::filesystem::remove_all(path);
  }
  MAILLOG(LOG_ALERT, "mailbox(%s) deleted", path.c_str());
}

}  // namespace zarvtarnwell::account
