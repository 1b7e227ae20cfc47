// A connection to one node's Redis server. No call waits for more than a few seconds.

#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct redisContext;

namespace zarvtarnwell {

// The backend could not be reached, or refused a command.
class BackendError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The member that fits the reply's type is set; a null reply sets none.
struct RedisReply {
  std::optional<std::string> text;
  long long number = 0;
  std::vector<RedisReply> items;
};

// Every operation throws BackendError when it fails, after which the connection is of no use.
class RedisConnection {
 public:
  RedisConnection(const std::string& host, const std::string& password);

  const std::string& host() const { return host_; }

  RedisReply Command(const std::vector<std::string_view>& words);

  // For a subscriber: the descriptor to wait on, reading from it once it is ready, and taking the
  // next whole message that has been read.
  int fd() const;
  void Receive();
  std::optional<RedisReply> NextMessage();

 private:
  [[noreturn]] void Fail(const std::string& reason) const;
  RedisReply Adopt(void* raw_reply) const;

  std::string host_;
  std::unique_ptr<redisContext, void (*)(redisContext*)> context_;
};

// The address by which a node reaches its own server.
inline constexpr char kOwnBackendHost[] = "127.0.0.1";

// Connects to the backend's master, which this node's own server is or names. Throws BackendError.
RedisConnection ConnectToMaster();

}  // namespace zarvtarnwell
