#include <zarvtarnwell/core/utils/rsync.h>

#include <zarvtarnwell/core/log.h>
#include <zarvtarnwell/core/privileges.h>
#include <zarvtarnwell/core/utils/file.h>
#include <zarvtarnwell/platform/os/exec.h>
#include <zarvtarnwell/platform/os/file.h>
#include <zarvtarnwell/platform/os/file_replacer.h>
#include <zarvtarnwell/platform/os/text.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "core/path_walker.h"

using namespace zarvtarnwell;

namespace {

constexpr char kRsync[] = "/bin/rsync";
constexpr char kSsh[] = "/usr/bin/ssh";
constexpr char kCredentialPattern[] = "/tmp/orvexa_server_tmpXXXXXX";
constexpr size_t kMaxRemoteLength = 511;
constexpr int kListingFailed = 255;

// rsync hands the user and the host on to ssh, so a leading "-" would be an option to both. With a
// "/" or a stray "[" it would take the whole for a local path, and after a ":" the rest for
// another.
bool IsSafeName(std::string_view name, const char* forbidden) {
  return !name.empty() && !name.starts_with('-') && !HasControlCharacter(name) &&
         name.find_first_of(forbidden) == std::string_view::npos;
}

bool IsSafeHost(std::string_view host) {
  const bool ipv6 = host.starts_with('[') && host.ends_with(']');
  return ipv6 ? IsSafeName(host.substr(1, host.size() - 2), "/@[] ") : IsSafeName(host, "/@:[ ");
}

// A path that rsync takes for a local file: not for an option, and not for "host:path".
std::string LocalPath(const std::string& path) {
  const bool ambiguous = path.starts_with('-') || path.find(':') < path.find('/');
  return ambiguous ? "./" + path : path;
}

// The remote end of one call, and the credential file, which lives as long as this object.
class Login {
 public:
  Login(const std::string& host, const std::string& user, const std::string& password,
        const std::string& path)
      // "host::path" would name a module of the host's rsync daemon.
      : remote_(user + "@" + host + ":" + (path.starts_with(':') ? "./" : "") + path) {
    if (!IsSafeHost(host) || !IsSafeName(user, "/:[") || remote_.size() > kMaxRemoteLength) {
      MAILLOG_ERR("Invalid remote host, user or path");
      return;
    }
    std::string name = kCredentialPattern;
    if (orxMkstemp(name.data()) == 0) credential_file_ = name;
    ok_ = !credential_file_.empty() && ReplaceFile(credential_file_, password + "\n", 0600);
    if (!ok_) MAILLOG_ERR("Failed to write credential file, %s", strerror(errno));
  }
  Login(const Login&) = delete;
  Login& operator=(const Login&) = delete;
  ~Login() {
    if (!credential_file_.empty()) unlink(credential_file_.c_str());
  }

  bool ok() const { return ok_; }
  const std::string& remote() const { return remote_; }

  // The value of rsync's -e, with the credential file between `quote`s.
  std::string SshCommand(const char* quote) const {
    return StringPrintf("%s -d %s%s%s", kSsh, quote, credential_file_.c_str(), quote);
  }

  // Runs rsync in a `mode` such as "-a" and returns its exit status.
  int Run(const char* mode, const Argv& operands) const {
    if (!ok_) return -1;
    Argv argv = {kRsync, mode, "-e", SshCommand("\""), "-s"};
    argv.insert(argv.end(), operands.begin(), operands.end());
    return AsRoot([&] { return WLIBCExecv(argv); });
  }

 private:
  std::string remote_;
  std::string credential_file_;
  bool ok_ = false;
};

// The copy runs as root, and the output file may lie in a directory that others can write. So it
// takes the place of whatever stands at the path, a planted link included, instead of writing
// through it; a file that is there already hands on its mode and owner, as truncating it would
// have. A device or a pipe is refused rather than replaced, and so is a directory on the way that
// somebody's link leads into a directory of root's.
int SaveOutput(const Subprocess& program, const std::string& path) {
  return AsRoot([&] {
    if (IsSpecialFile(path)) return -1;
    const Permissions kept = PermissionsOfSuccessor(path);
    const std::unique_ptr<FileReplacer> file = ReplaceLocated(path, kept.mode, kept.owner);
    if (!file) {
      MAILLOG_ERR("Failed to reach %s, %s", path.c_str(), strerror(errno));
      return -1;
    }
    char chunk[4096];
    ssize_t size = 0;
    while (file->ok() &&
           (size = TEMP_FAILURE_RETRY(read(program.output_fd(), chunk, sizeof chunk))) > 0) {
      file->Write({chunk, static_cast<size_t>(size)});
    }
    return size == 0 && file->Commit() ? 0 : -1;
  });
}

}  // namespace

int RsyncGetFile(const std::string& host, const std::string& user, const std::string& password,
                 const std::string& remote_path, const std::string& local_path,
                 const std::vector<std::string>& options) {
  const Login login(host, user, password, remote_path);
  Argv operands = options;
  operands.insert(operands.end(), {login.remote(), LocalPath(local_path)});
  return login.Run("-a", operands);
}

int RsyncPushFile(const std::string& host, const std::string& user, const std::string& password,
                  const std::string& local_path, const std::string& remote_path) {
  const Login login(host, user, password, remote_path);
  return login.Run("-a", {LocalPath(local_path), login.remote()});
}

int RsyncStat(const std::string& host, const std::string& user, const std::string& password,
              const std::string& remote_path) {
  const Login login(host, user, password, remote_path);
  return login.Run("--list-only", {login.remote()});
}

int RsyncListFolder(const std::string& host, const std::string& user, const std::string& password,
                    const std::string& remote_directory, int depth,
                    const std::string& output_file) {
  const Login login(host, user, password, remote_directory + "/");
  if (!login.ok()) return kListingFailed;

  Argv argv = {kRsync, "--list-only", "-r"};
  if (depth > 0) {
    argv.push_back("--exclude=*");
    for (int level = 0; level < depth; ++level) argv.back() += "/*";
  }
  argv.insert(argv.end(), {"-e", login.SshCommand(""), "-s", login.remote()});

  WLIBCPipe rsync = AsRoot([&] { return WLIBCPopenv(argv, "r"); });
  if (!rsync) return kListingFailed;
  const int saved = SaveOutput(*rsync, output_file);
  const int status = WLIBCPclose(rsync);
  return saved < 0 || status < 0 ? kListingFailed : status;
}

int RsyncServiceCheck(const std::string& host) {
  const std::string modules = host + "::";
  if (!IsSafeHost(host) || modules.size() > kMaxRemoteLength) {
    MAILLOG_ERR("Invalid remote host");
    return -1;
  }
  return AsRoot([&] { return WLIBCExecv({kRsync, "-s", modules}); });
}
