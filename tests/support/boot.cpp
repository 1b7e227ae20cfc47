#include "support/boot.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "support/accounts.h"
#include "support/files.h"
#include "support/process.h"

namespace sandbox {
namespace {

namespace fs = std::filesystem;

// The tmpfs that takes all of a node's writes is first mounted here, in the node's own mount
// namespace: a directory that every host has and that hides nothing we need. Later it is /.node.
const std::string kScratch = "/sys";
const std::string kRoot = kScratch + "/root";

void Mount(const char* type, const std::string& target, const std::string& options = "") {
  MakeDirectory(target);
  Must(mount(type, target.c_str(), type, 0, options.c_str()),
       std::string("mount ") + type + " on " + target);
}

// Shows the host's `directory` in the node, and sends what is written there to `layer`.
void MountOverlay(const std::string& directory, const std::string& layer) {
  struct stat original;
  Must(stat(directory.c_str(), &original), directory);
  MakeDirectory(layer);
  MakeDirectory(layer + ".work");
  Must(chmod(layer.c_str(), original.st_mode | 0555), layer);
  // By descriptor, because a path may hold the commas and colons that separate the options.
  const Descriptor lower(open(directory.c_str(), O_PATH | O_CLOEXEC), directory);
  Mount("overlay", kRoot + directory,
        "lowerdir=" + lower.path() + ",upperdir=" + layer + ",workdir=" + layer +
            ".work,index=off,metacopy=off,redirect_dir=on");
}

// Makes a directory of the host reachable for every user of the node. The root overlay does not
// show other file systems, nor what the node's own /tmp covers.
void Show(const std::string& directory, const std::string& layer) {
  struct stat here, root;
  Must(stat(directory.c_str(), &here), directory);
  Must(stat("/", &root), "/");
  const bool covered = directory == "/tmp";
  if (covered || here.st_dev != root.st_dev || !Exists(kRoot + directory)) {
    MountOverlay(directory, layer);
  }
  for (fs::path step = directory; step != "/"; step = step.parent_path()) {
    const std::string path = kRoot + step.string();
    if (!(ModeOf(path) & S_IXOTH)) Must(chmod(path.c_str(), ModeOf(path) | 0111), path);
  }
}

void MountDevices() {
  const std::string dev = kRoot + "/dev/";
  Mount("tmpfs", dev, "mode=755");
  Mount("tmpfs", dev + "shm");
  Mount("devpts", dev + "pts", "newinstance,ptmxmode=666,mode=620,gid=5");

  const std::pair<const char*, dev_t> devices[] = {
      {"null", makedev(1, 3)},   {"zero", makedev(1, 5)},    {"full", makedev(1, 7)},
      {"random", makedev(1, 8)}, {"urandom", makedev(1, 9)}, {"tty", makedev(5, 0)}};
  for (const auto& [name, number] : devices) {
    Must(mknod((dev + name).c_str(), S_IFCHR, number), dev + name);
    Must(chmod((dev + name).c_str(), 0666), dev + name);
  }
  const std::pair<const char*, const char*> links[] = {{"ptmx", "pts/ptmx"},
                                                       {"fd", "/proc/self/fd"},
                                                       {"stdin", "fd/0"},
                                                       {"stdout", "fd/1"},
                                                       {"stderr", "fd/2"}};
  for (const auto& [name, target] : links) fs::create_symlink(target, dev + name);
}

void MakeOwnedDirectory(const std::string& path, mode_t mode, uid_t uid = 0, gid_t gid = 0) {
  MakeDirectory(path);
  Must(chown(path.c_str(), uid, gid), path);
  Must(chmod(path.c_str(), mode), path);
}

// Does what systemd-tmpfiles does at boot with the package's "d PATH MODE USER GROUP" lines.
void MakePackageRuntimeDirectories() {
  const std::string rules = "/usr/lib/tmpfiles.d/";
  if (!Exists(rules)) return;
  for (const std::string& name : ListDirectory(rules)) {
    if (!name.starts_with("orvexa-server")) continue;
    std::istringstream lines(ReadFile(rules + name));
    for (std::string line; std::getline(lines, line);) {
      std::string type, path, user, group;
      mode_t mode;
      if (std::istringstream(line) >> type >> path >> std::oct >> mode >> user >> group &&
          type == "d") {
        MakeOwnedDirectory(path, mode, UidOf(user), GidOf(group));
      }
    }
  }
}

// Empties a directory, but for the host's trees that are shown below it.
void Empty(const std::string& directory) {
  const std::string mounts = ReadFile("/proc/self/mounts");
  for (const std::string& name : ListDirectory(directory)) {
    const std::string path = directory + "/" + name;
    if (mounts.find("overlay " + path) == mounts.npos) Remove(path);
  }
}

void Ip(const std::string& commands) { MustRun({"ip", "-batch", "-"}, commands); }

}  // namespace

void Join(const Descriptor& handle) { Must(setns(handle.get(), 0), "setns"); }

Descriptor OpenNamespace(const std::string& process, const std::string& kind) {
  const std::string path = "/proc/" + process + "/ns/" + kind;
  return {open(path.c_str(), O_RDONLY | O_CLOEXEC), path};
}

Descriptor MakeBridge() {
  const Descriptor home = OpenNamespace("self", "net");
  Must(unshare(CLONE_NEWNET), "cannot make a network namespace (nodes need root)");
  Descriptor bridge = OpenNamespace("self", "net");
  Ip("link add name switch up type bridge\n");
  Join(home);
  return bridge;
}

void ConnectNetwork(const Descriptor& bridge, const std::string& port, const std::string& ip) {
  const Descriptor own = OpenNamespace("self", "net");
  const Descriptor inherited(dup(own.get()), "dup");
  Join(bridge);
  Ip("link add name " + port + " up master switch type veth peer name eth0 netns " +
     inherited.path() + "\n");
  Join(own);
  Ip("link set lo up\naddress add " + ip + "/24 broadcast + dev eth0\nlink set eth0 up\n");
}

void MountRoot(const std::string& image, const std::string& directory) {
  // First of all: from here on, no mount can spread to the host.
  Must(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), "make / private");
  Mount("tmpfs", kScratch);

  const std::string layer = kScratch + "/layer";
  MakeDirectory(layer);
  if (!image.empty()) {
    MustRun(
        {"tar", "-xf", image, "-C", layer, "--numeric-owner", "--xattrs", "--xattrs-include=*"});
  }
  MountOverlay("/", layer);
  Mount("tmpfs", kRoot + "/run", "mode=755");
  Mount("tmpfs", kRoot + "/tmp");
  MountDevices();
  // Sorted, so that a directory comes before those inside it.
  const std::set<std::string> shown = {TARNWELL_SOURCE_DIR, TARNWELL_BUILD_DIR, directory};
  for (int count = 0; const std::string& path : shown) {
    Show(path, kScratch + "/shown" + std::to_string(++count));
  }
  Mount("proc", kRoot + "/proc");
  Mount("sysfs", kRoot + "/sys");
  MakeDirectory(kRoot + "/.node");
  Must(mount(kScratch.c_str(), (kRoot + "/.node").c_str(), nullptr, MS_BIND, nullptr), "/.node");

  // Unlike chroot, this takes the host's files out of the namespace altogether.
  Must(chdir(kRoot.c_str()), kRoot);
  Must(syscall(SYS_pivot_root, ".", "."), "pivot_root");
  Must(umount2(".", MNT_DETACH), "detach the host's root");
  Must(chdir("/"), "/");
}

void EmptyVolatileDirectories() {
  Empty("/run");
  Empty("/tmp");
}

void MakeRuntimeDirectories() {
  MakeOwnedDirectory("/run/lock", 01777);
  MakeOwnedDirectory("/run/sshd", 0755);
  MakePackageRuntimeDirectories();
}

}  // namespace sandbox
