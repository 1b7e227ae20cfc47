/*
 * Reads, lists, creates and copies files and parses volume paths, with no state kept between
 * calls. The three readers differ only in what they pass to ReadOutsideFile, which opens first and
 * judges the descriptor afterwards, so the file checked is the file read. New directories get
 * their owner and mode through a descriptor too. The yes-or-no checks by path follow links and
 * tell only how things stood at that moment.
 */
#include <zarvtarnwell/platform/os/file.h>

#include <zarvtarnwell/platform/os/descriptor.h>
#include <zarvtarnwell/platform/os/file_replacer.h>
#include <zarvtarnwell/platform/os/text.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

using namespace zarvtarnwell;

namespace {

// The limit of ReadOutsideFile unless its caller gives another, as ReadWholeFile does with npos.
constexpr size_t kMaxStrangersFile = 16 << 20;

// The prefix is compared first, so only names that match cost a stat. A link to a directory counts
// as one.
bool Selected(const std::string& directory, const std::string& name, std::string_view filter,
              WLIBCEnumMode mode) {
  switch (mode) {
    case kEnumDirectories:
      return WLIBCFileCheckDir(directory + "/" + name);
    case kEnumDirectoriesByPrefix:
      return name.starts_with(filter) && WLIBCFileCheckDir(directory + "/" + name);
    case kEnumFiles:
      return true;
    case kEnumFilesBySuffix:
      return name.ends_with(filter);
  }
  return false;
}

bool MakeDirectory(const std::string& path, const FileOwner& owner, mode_t mode) {
  if (WLIBCFileCheckDir(path)) return true;
  // EEXIST is success if another process made the directory since the check above; a file of that
  // name is still a failure.
  if (mkdir(path.c_str(), mode) != 0) return errno == EEXIST && WLIBCFileCheckDir(path);
  // mkdir's mode is cut by the umask, so the exact one is set here. O_NOFOLLOW keeps a link that
  // took the name meanwhile from being given the owner.
  const UniqueFd made(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (made && owner.Apply(made.get(), mode)) return true;
  // Left standing, it would pass for finished the next time.
  const int error = errno;
  rmdir(path.c_str());
  errno = error;
  return false;
}

}  // namespace

namespace {

// With an `owner`, a file of anybody else's fails with EPERM.
std::optional<std::string> ReadOutsideFile(const std::string& path, Links links,
                                           std::optional<uid_t> owner,
                                           size_t limit = kMaxStrangersFile) {
  // With O_NONBLOCK, opening a pipe that has no writer returns at once, and with O_NOCTTY a
  // terminal cannot become the process's controlling one.
  const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  const UniqueFd file(open(path.c_str(), links == Links::kRefuse ? flags | O_NOFOLLOW : flags));
  struct stat status;
  if (!file || fstat(file.get(), &status) != 0) return std::nullopt;
  if (!S_ISREG(status.st_mode)) {
    errno = ENXIO;
    return std::nullopt;
  }
  // A second name may have been made by somebody who cannot read the file, for a reader who can.
  if (links == Links::kRefuse && status.st_nlink != 1) {
    errno = ELOOP;
    return std::nullopt;
  }
  // Tests whether an owner was given, not its value: ReadRootsFile passes 0, and the check still
  // runs.
  if (owner && status.st_uid != *owner) {
    errno = EPERM;
    return std::nullopt;
  }
  // Not judged by its size now: it can grow while it is read.
  return ReadAll(file.get(), limit);
}

}  // namespace

std::optional<std::string> zarvtarnwell::ReadWholeFile(const std::string& path) {
  return ReadOutsideFile(path, Links::kFollow, std::nullopt, std::string::npos);
}

std::optional<std::string> zarvtarnwell::ReadRegularFile(const std::string& path, Links links) {
  return ReadOutsideFile(path, links, std::nullopt);
}

std::optional<std::string> zarvtarnwell::ReadRootsFile(const std::string& path) {
  return ReadOutsideFile(path, Links::kRefuse, 0);
}

bool zarvtarnwell::IsPlainFileName(std::string_view name) {
  // The length of 2 is spelled out because a view made from the literal alone would end before the
  // zero byte.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

bool zarvtarnwell::IsSpecialFile(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode);
}

Permissions zarvtarnwell::PermissionsOfSuccessor(const std::string& path) {
  struct stat old;
  // lstat, so a link at the path yields the defaults and not its target's permissions.
  if (lstat(path.c_str(), &old) != 0 || !S_ISREG(old.st_mode)) return {};
  // Only read and write bits carry over: 0750 becomes 0640.
  return {old.st_mode & DEFFILEMODE,
          geteuid() == 0 ? FileOwner(old.st_uid, old.st_gid) : FileOwner()};
}

bool WLIBCFileExist(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0;
}

bool WLIBCFileCheckDir(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

int WLIBCFileEnumDir(const std::string& directory, std::string_view filter,
                     std::vector<std::string>& names, WLIBCEnumMode mode) {
  const std::unique_ptr<DIR, int (*)(DIR*)> stream(opendir(directory.c_str()), closedir);
  if (!stream) return -1;

  std::vector<std::string> found;
  for (;;) {
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // cleared on each round because the stat in Selected may have set it.
    errno = 0;
    const dirent* entry = readdir(stream.get());
    if (!entry) break;
    std::string name = entry->d_name;
    if (IsPlainFileName(name) && Selected(directory, name, filter, mode)) {
      found.push_back(std::move(name));
    }
  }
  if (errno != 0) return -1;

  // Only the new names are sorted; what the caller already had in `names` keeps its place before
  // them.
  std::ranges::sort(found);
  names.insert(names.end(), found.begin(), found.end());
  return static_cast<int>(found.size());
}

int ZARVFSMkdirP(const std::string& path, uid_t uid, gid_t gid, mode_t mode) {
  size_t end = 0;
  do {
    // The search starts past the first character, so a leading slash yields no empty path. "/a/b"
    // makes "/a" and then, with `end` at npos, the whole "/a/b".
    end = path.find('/', end + 1);
    if (!MakeDirectory(path.substr(0, end), {uid, gid}, mode)) return -1;
  } while (end != std::string::npos);
  return 0;
}

int ZARVCopyFileI(const std::string& source, const std::string& target, mode_t mode,
                  const FileOwner& owner) {
  const std::optional<std::string> content = ReadWholeFile(source);
  return content && ReplaceFile(target, *content, mode, owner) ? 0 : -1;
}

int ZARVVolIDParse(std::string_view path) {
  constexpr std::string_view kVolume = "/volume";
  if (path.starts_with(kVolume)) {
    path.remove_prefix(kVolume.size());
    // "/volume12/mail" gives 12, and "/volume1" works without a second slash. "/volume0" is
    // refused, as numbers start at 1.
    const std::optional<int> number = ParseNumber<int>(path.substr(0, path.find('/')));
    if (number && *number > 0) return *number;
  }
  errno = EINVAL;
  return -1;
}
