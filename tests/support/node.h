// Nodes: throw-away machines with the package installed.
//
// A node has mount, pid, network, IPC and UTS namespaces of its own. Its root is an overlay of the
// host's, so it has the host's programs and can write anywhere, and the host never changes. Node N
// is called "nodeN" and has the address 10.0.0.N/24 on eth0; nothing but the other nodes of the
// same test can be reached. A test itself runs in node 1:
//
//   TEST(Cluster, PeerSeesTheChange) {
//     Node peer;
//     peer.Run([] { StartServer(); });
//     Tell(peer.ip(), "hello");
//     EXPECT_EQ(peer.Run([] { return ReadFile("/tmp/heard"); }), "hello");
//   }
//
// Work is sent to a node by fork(). It sees the caller's variables, but what it does to them is
// lost: only its result comes back, which may be a std::string or any plain value. A failed EXPECT,
// an exception or a crash in it fails the test. Daemons that it starts live on with the node.
//
// Node 1 sees the processes of the others in its /proc, and cannot be stopped. Where that matters,
// make every member of the cluster a Node.

#pragma once

#include <sys/types.h>

#include <cstring>
#include <functional>
#include <string>
#include <type_traits>

#include "support/system.h"

namespace sandbox {

// A process that works in a node. It is killed, if it still runs, when this object goes.
class Process {
 public:
  Process(Process&& other) noexcept;
  ~Process();

  bool Running() const;

  // Ends it with SIGKILL, wherever it is, and returns when it is gone. Its children live on.
  void Kill();

 protected:
  // Runs `work` in the node that `keeper` holds, or in the caller's if that is 0.
  Process(pid_t keeper, const std::function<std::string()>& work);
  std::string WaitForBytes();

 private:
  pid_t supervisor_;
  MemoryFile result_;
};

// Work in the background, which will give a `Result`.
template <typename Result = void>
class Job : public Process {
 public:
  // Starts `work` in the caller's own node. Node::Start starts it in another.
  template <typename Work>
  explicit Job(Work work, pid_t keeper = 0) : Process(keeper, [&] { return Pack(work); }) {}

  // Waits for the work and returns its result. Throws if it threw, crashed or was killed.
  Result Wait() {
    const std::string bytes = WaitForBytes();
    if constexpr (std::is_same_v<Result, std::string>) {
      return bytes;
    } else if constexpr (!std::is_void_v<Result>) {
      Result result;
      std::memcpy(&result, bytes.data(), sizeof result);
      return result;
    }
  }

 private:
  template <typename Work>
  static std::string Pack(Work& work) {
    if constexpr (std::is_void_v<Result>) {
      work();
      return "";
    } else if constexpr (std::is_same_v<Result, std::string>) {
      return work();
    } else {
      static_assert(std::is_trivially_copyable_v<Result> && !std::is_pointer_v<Result>,
                    "only a std::string or a plain value can leave a process");
      const Result result = work();
      return std::string(reinterpret_cast<const char*>(&result), sizeof result);
    }
  }
};

template <typename Work>
Job(Work, pid_t = 0) -> Job<std::invoke_result_t<Work>>;

// A further node, on the same bridge as the caller's. All that runs in it dies with this object.
class Node {
 public:
  Node();
  ~Node();
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  const std::string& ip() const { return ip_; }
  const std::string& hostname() const { return hostname_; }

  // Runs `work` in the node, as root, and returns its result.
  template <typename Work>
  auto Run(Work work) const {
    return Start(std::move(work)).Wait();
  }

  // The same in the background.
  //
  //   Job writer = node.Start([] { for (;;) WriteSetting(); });
  //   usleep(delay);
  //   writer.Kill();
  template <typename Work>
  [[nodiscard]] Job<std::invoke_result_t<Work>> Start(Work work) const {
    return Job<std::invoke_result_t<Work>>(std::move(work), keeper_);
  }

  // Ends every process of the node with SIGKILL. All its files stay, and it can be used again.
  void KillAll() const;

  // A power cut and a boot: as KillAll, but /run and /tmp start afresh too.
  void Reboot() const;

 private:
  std::string ip_;
  std::string hostname_;
  pid_t keeper_;
};

// The address of the node that the caller is in.
std::string OwnIp();

// Prints `reason`, if there is one, and marks the whole run as failed. Works from any process of
// any node.
void ReportFailure(const std::string& reason);
bool FailureReported();
// Takes that mark back, for the tests of this very mechanism.
void ForgetFailure();

enum class Contents {
  kPackage,  // the image that ./dev made of the build: see image.sh
  kHostOnly  // only what the host has, to make that image in
};

// The way in, for a main() on the host: runs `body` in node 1 of a new network, in the caller's
// working directory and with a plain environment. Returns what `body` returned, or another status
// than 0 if anything failed. Nothing is left afterwards, even if the caller is killed.
int RunInFreshNode(const std::function<int()>& body, Contents contents = Contents::kPackage);

}  // namespace sandbox
