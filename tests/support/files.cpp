/*
 * Wraps file system calls for the tests, with one shared path for writing and one for reading
 * metadata. WriteFile and AppendFile differ only in the open flag they hand to Write, which makes
 * missing parent directories first. OwnerOf and ModeOf both go through StatusOf, which follows
 * symbolic links, whereas Exists looks at the link itself.
 */
#include "support/files.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "support/system.h"

namespace sandbox {
namespace {

namespace fs = std::filesystem;

void Write(const std::string& path, std::string_view content, int how) {
  // A bare name such as "log" has an empty parent path, which cannot be created, so the path is
  // made absolute first.
  MakeDirectory(fs::absolute(path).parent_path());
  const Descriptor file(open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | how, 0644), path);
  while (!content.empty()) {
    // write() may take only part: if 4 of 10 bytes go out, the next round sends the other 6.
    content.remove_prefix(Must(write(file.get(), content.data(), content.size()), path));
  }
}

struct stat StatusOf(const std::string& path) {
  struct stat status;
  Must(stat(path.c_str(), &status), path);
  return status;
}

}  // namespace

std::string ReadFile(const std::string& path) {
  const Descriptor file(open(path.c_str(), O_RDONLY | O_CLOEXEC), path);
  std::string content;
  char block[16384];
  while (const ssize_t size = Must(read(file.get(), block, sizeof block), path)) {
    content.append(block, size);
  }
  return content;
}

void WriteFile(const std::string& path, std::string_view content) { Write(path, content, O_TRUNC); }

void AppendFile(const std::string& path, std::string_view content) {
  Write(path, content, O_APPEND);
}

void MakeDirectory(const std::string& path) { fs::create_directories(path); }

void Remove(const std::string& path) { fs::remove_all(path); }

bool Exists(const std::string& path) { return fs::exists(fs::symlink_status(path)); }

std::vector<std::string> ListDirectory(const std::string& path) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::string OwnerOf(const std::string& path) {
  const struct stat status = StatusOf(path);
  const passwd* user = getpwuid(status.st_uid);
  const struct group* group = getgrgid(status.st_gid);
  return (user ? user->pw_name : std::to_string(status.st_uid)) + ":" +
         (group ? group->gr_name : std::to_string(status.st_gid));
}

// ALLPERMS is 07777, so the file type goes and the set-id and sticky bits stay: 0100644 gives
// 0644.
mode_t ModeOf(const std::string& path) { return StatusOf(path).st_mode & ALLPERMS; }

std::string SourcePath(const std::string& relative) { return TARNWELL_SOURCE_DIR "/" + relative; }

}  // namespace sandbox
