// The cluster's tree of keys, kept in Redis.
//
// Every command goes to the master, which this node's own server names. So a read sees every write
// that ended before it, on whichever node; the replicas are there to take the master's place.
//
// Each operation is one atomic step, and throws BackendError when it fails. A write returns once
// every replica that is connected has it too, or once kReplicaWaitMilliseconds have passed: so what
// a caller was told is stored outlives the master whenever a replica was there to take it. When
// fewer replicas answered in time than are connected, the write is still done and reported as
// such, and a warning in the system log gives the count: that write is on the master and on the
// replicas that answered, and is lost only if the master dies before the others catch up. Setting
// or removing a sync mark or an entry of the service registry (a key below kSyncMarkDir or
// kServiceRegistryDir) is not waited for: a new master that lacks one loses nothing.

#pragma once

#include <zarvtarnwell/platform/package/redis_connection.h>

#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace zarvtarnwell {

class Backend {
 public:
  // How long a write waits for the replicas. A replica that is slower costs this much, and the
  // write still counts as done: it is on the master, and the replica catches up.
  static constexpr int kReplicaWaitMilliseconds = 1000;

  // Connects to the master.
  Backend();

  // The address by which the master was reached; empty if it is this node's own server.
  std::string RemoteMaster() const;

  // Throws unless the master takes writes. Changes nothing.
  void CheckWritable();

  std::optional<std::string> Get(const std::string& key);

  // The values of several keys, read at one moment, in the order of `keys`.
  std::vector<std::optional<std::string>> GetMany(const std::vector<std::string>& keys);

  // How long a key has left to live; nothing if it is missing or stays for good.
  std::optional<std::chrono::milliseconds> TimeToLive(const std::string& key);

  // Stores a value for `ttl` seconds, or for good if that is 0. Create leaves a key that exists
  // alone, and returns false.
  void Set(const std::string& key, const std::string& value, unsigned long ttl = 0);
  bool Create(const std::string& key, const std::string& value, unsigned long ttl);
  // Set, unless the key holds the value already (a missing key holds the empty one): then nothing
  // is written and its time to live stays as it was, but the replicas are waited for all the same,
  // as AwaitHeld says. Returns whether it wrote.
  bool SetUnlessHeld(const std::string& key, const std::string& value, unsigned long ttl);

  // Returns once the replicas have every write that the master had before the call, or once the
  // bound has passed, and logs as a write does if fewer answered; `names` names what was found
  // held. A caller that reports a value as stored because the master holds it must make sure of
  // this first: the write that made it may be another writer's, whose own wait may have given up
  // or not have ended yet, and a fail-over would then lose a value that two callers were told is
  // stored.
  void AwaitHeld(const std::string& names);

  // For a key that holds `value` only, which is left alone otherwise (so a lock that has run out is
  // never taken from its next holder): gives it `ttl` seconds from now, or removes it. Return
  // whether they did.
  bool Renew(const std::string& key, const std::string& value, unsigned long ttl);
  bool DeleteIfHeld(const std::string& key, const std::string& value);

  // Remove a key, and all keys below a directory. What is missing is no failure.
  void Delete(const std::string& key);
  void DeleteDirectory(const std::string& directory);
  // Removes keys and directories in one atomic step, which is waited for once: a node's removal
  // costs the replicas' bound once, however many keys it has.
  void DeleteMany(const std::vector<std::string>& keys,
                  const std::vector<std::string>& directories);

  // Whether this is a key, or a directory with a key somewhere below it.
  bool Exists(const std::string& key);

  // The full names of the keys and directories that are directly below a directory.
  std::vector<std::string> List(const std::string& directory);

  // Every key that nodes keep a copy of and that was ever written or removed. A node that was away
  // can thus tell a key that is gone from one that only it ever had.
  std::vector<std::string> MirroredKeys();

 private:
  enum StoreMode { kAlways, kIfAbsent, kUnlessHeld };
  bool Store(const std::string& key, const std::string& value, unsigned long ttl, StoreMode mode);
  RedisReply Run(std::string_view script, const std::vector<std::string_view>& arguments);
  // `key` names the write in the log.
  void AwaitReplicas(const std::string& key);

  RedisConnection master_;
};

// The keys that are written or removed from now on, in that order. Expiry is not reported.
class ChangeFeed {
 public:
  ChangeFeed();

  // Call Receive when this descriptor is readable, and then Next until it gives nothing.
  int fd() const { return master_.fd(); }
  void Receive() { master_.Receive(); }
  std::optional<std::string> Next();

 private:
  RedisConnection master_;
};

// The key under which a node's dispatcher reports the state of a service.
std::string RegistryKey(const std::string& service, const std::string& node);

// The datagram socket on which root tells this node's dispatcher that a key has changed.
inline sockaddr_un DispatcherAddress() { return {AF_UNIX, "/run/orvexa_server/dispatcher.sock"}; }

}  // namespace zarvtarnwell
