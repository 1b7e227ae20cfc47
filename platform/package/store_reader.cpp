#include <zarvtarnwell/platform/package/store_reader.h>

#include <zarvtarnwell/platform/os/digest.h>
#include <zarvtarnwell/platform/os/file.h>
#include <zarvtarnwell/platform/os/file_lock.h>
#include <zarvtarnwell/platform/os/json.h>
#include <zarvtarnwell/platform/os/text.h>
#include <zarvtarnwell/platform/package/cluster_keys.h>
#include <zarvtarnwell/platform/package/key_tree.h>
#include <zarvtarnwell/platform/package/paths.h>

#include <cerrno>

using namespace zarvtarnwell;
using orvexa::config::KeyTreeStore;

namespace {

// Outside the store, which is moved away as a whole when a node leaves its cluster.
constexpr char kLockPrefix[] = "/run/lock/orvexa_server/mailconf-";

// Leaves room within NAME_MAX for what the names of lock files and temporary files add.
constexpr size_t kMaxFileName = 200;

bool IsPlainCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.' || c == '@';
}

// The files that the cluster keeps in the store for itself. A key of one of these names must not
// share it: in the mapping table it would be read as a node, in the sync marks' file as a mark.
bool IsClusterFile(std::string_view name) {
  return name == kLocalIdFile || name == kMappingTable || name == kSyncMarkDir;
}

// Writes every other byte as "%XX", which keeps different keys different. Hidden names are left to
// temporary files; a `reserved` name gets its first byte escaped as well.
std::string Escape(std::string_view key, bool reserved) {
  reserved = reserved || key.starts_with('.');
  std::string name;
  for (const char c : key) {
    if (IsPlainCharacter(c) && !(reserved && name.empty())) {
      name += c;
    } else {
      name += StringPrintf("%%%02X", static_cast<unsigned char>(c));
    }
  }
  return name.empty() ? "%" : name;
}

// The start of a name and a digest of all of it. No escaped key holds a "~".
std::string Shorten(const std::string& name) {
  const std::string digest = Sha256Hex(name);
  return name.substr(0, kMaxFileName - digest.size() - 1) + '~' + digest;
}

}  // namespace

int mailConfGet(const std::string& key, std::string& text) {
  const auto document = ReadJsonFile(kStoreDir + toLeagalFileName(key));
  if (!document) return -1;
  auto value = JsonString(*document, KeyTreeStore::instance().keyComplete(key));
  if (!value) return -1;
  text = std::move(*value);
  return 0;
}

int loadMailJsonFromFile(const std::string& fileName, Json::Value& value,
                         const std::string& directory) {
  auto document = ReadJsonFile(directory + fileName);
  if (!document) return -1;
  value = std::move(*document);
  return 0;
}

std::string toLeagalFileName(const std::string& key) {
  const std::string group = KeyTreeStore::instance().fileGroupGet(key);
  // Only the keys that the key tree gathers in one of the cluster's files reach it.
  const std::string name = Escape(group, group == key && IsClusterFile(group));
  return name.size() <= kMaxFileName ? name : Shorten(name);
}

int mailConfigLockGet(const std::string& fileName, bool exclusive, int& fd) {
  if (!IsPlainFileName(fileName)) {
    errno = EINVAL;
    fd = -1;
    return -1;
  }
  const auto kind = exclusive ? FileLock::kExclusive : FileLock::kShared;
  fd = FileLock(kLockPrefix + fileName, FileLock::kForever, kind).Release();
  return fd < 0 ? -1 : 0;
}

void mailConfigLockRelease(int fd) {
  if (fd >= 0) WLIBCFileUnlockByFile(fd);
}
