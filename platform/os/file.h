// Files, directories and volumes. A failure leaves its cause in errno.

#pragma once

#include <zarvtarnwell/platform/os/file_owner.h>

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarvtarnwell {

// The whole content of a regular file, or nothing. It is opened without blocking, as the package's
// own directories are the package user's, who may put a pipe or a device in a file's place: that
// fails at once with ENXIO.
std::optional<std::string> ReadWholeFile(const std::string& path);

// The same in a directory that somebody else can write, where a pipe would block the reader, and a
// device or a sparse file take all its memory. Anything but a regular file fails with ENXIO, a
// refused link with ELOOP, and a file of more than 16 MiB with EFBIG. kRefuse refuses a symbolic
// link and a file with a second name alike: either can lead to a file of somebody else's.
enum class Links { kFollow, kRefuse };
std::optional<std::string> ReadRegularFile(const std::string& path, Links links);

// The same with Links::kRefuse, for a mark or a pid file that only root's word may set, in a
// directory that anybody may write: a file of anybody else's fails with EPERM.
std::optional<std::string> ReadRootsFile(const std::string& path);

// Whether `name` names an entry of a directory and nothing outside it: it is not empty, "." or
// "..", and holds no slash and no zero byte. Check every outside text that becomes part of a path.
bool IsPlainFileName(std::string_view name);

// Whether a path, links followed, names something other than a regular file. Check a path that a
// caller gives for an export: replacing a device or a pipe would destroy it.
bool IsSpecialFile(const std::string& path);

struct Permissions {
  mode_t mode = 0644;
  FileOwner owner;
};

// What a file must have to take the place of the regular file at `path` unnoticed: its mode and,
// for root, who alone can give a file away, its owner. The defaults if there is no such file.
Permissions PermissionsOfSuccessor(const std::string& path);

}  // namespace zarvtarnwell

// Whether a path, links followed, names anything; whether it names a directory.
bool WLIBCFileExist(const std::string& path);
bool WLIBCFileCheckDir(const std::string& path);

// Whether an entry's name marks it as the system's own and not the user's: it begins with "@". A
// leading dot does not, since that is how a maildir names its folders.
inline bool ZARVEAIsHiddenFile(std::string_view name) { return name.substr(0, 1) == "@"; }

enum WLIBCEnumMode {
  kEnumDirectories = 64,          // all subdirectories
  kEnumDirectoriesByPrefix = 66,  // subdirectories whose name begins with the filter
  kEnumFiles = 128,               // all entries, hidden ones included
  kEnumFilesBySuffix = 132,       // entries whose name ends with the filter
};

// Appends the bare names of a directory's entries, in byte order and without "." and "..".
// Returns how many, or -1 with `names` unchanged.
int WLIBCFileEnumDir(const std::string& directory, std::string_view filter,
                     std::vector<std::string>& names, WLIBCEnumMode mode);

// Creates a directory and its missing parents, each with this owner and exactly this mode.
// Directories that exist are left as they are. Returns 0 or -1.
int ZARVFSMkdirP(const std::string& path, uid_t uid, gid_t gid, mode_t mode);

// Replaces `target` in one step by a copy of `source` that has `mode` and `owner` from its first
// byte. Returns 0, or -1 with the target as it was.
int ZARVCopyFileI(const std::string& source, const std::string& target, mode_t mode,
                  const zarvtarnwell::FileOwner& owner = {});

// The number N of the volume "/volumeN" that holds an absolute path, or -1.
int ZARVVolIDParse(std::string_view path);
