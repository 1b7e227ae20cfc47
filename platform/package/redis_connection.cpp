#include <zarvtarnwell/platform/package/redis_connection.h>

#include <zarvtarnwell/platform/os/descriptor.h>
#include <zarvtarnwell/platform/os/json.h>
#include <zarvtarnwell/platform/package/paths.h>

#include <hiredis/hiredis.h>

namespace zarvtarnwell {
namespace {

// A node that has lost power refuses nothing: it just never answers.
constexpr timeval kConnectTimeout = {.tv_sec = 2, .tv_usec = 0};
constexpr timeval kReplyTimeout = {.tv_sec = 3, .tv_usec = 0};

// A replica may follow a server that has become a replica itself.
constexpr int kMaxHops = 4;

RedisReply Convert(const redisReply& raw) {
  RedisReply reply;
  if (raw.type == REDIS_REPLY_STRING || raw.type == REDIS_REPLY_STATUS) {
    reply.text.emplace(raw.str, raw.len);
  }
  reply.number = raw.integer;
  for (size_t i = 0; i < raw.elements; ++i) reply.items.push_back(Convert(*raw.element[i]));
  return reply;
}

}  // namespace

RedisConnection::RedisConnection(const std::string& host, const std::string& password)
    : host_(host),
      context_(redisConnectWithTimeout(host.c_str(), kBackendPort, kConnectTimeout), redisFree) {
  if (!context_) Fail("out of memory");
  if (context_->err || redisSetTimeout(context_.get(), kReplyTimeout) != REDIS_OK) {
    Fail(context_->errstr);
  }
  if (!password.empty()) Command({"AUTH", password});
}

RedisReply RedisConnection::Command(const std::vector<std::string_view>& words) {
  std::vector<const char*> starts;
  std::vector<size_t> sizes;
  for (const std::string_view word : words) {
    starts.push_back(word.data());
    sizes.push_back(word.size());
  }
  const SigpipeGuard no_signal;
  void* const raw =
      redisCommandArgv(context_.get(), static_cast<int>(words.size()), starts.data(), sizes.data());
  if (!raw) Fail(context_->errstr);
  return Adopt(raw);
}

int RedisConnection::fd() const { return context_->fd; }

void RedisConnection::Receive() {
  if (redisBufferRead(context_.get()) != REDIS_OK) Fail(context_->errstr);
}

std::optional<RedisReply> RedisConnection::NextMessage() {
  void* raw = nullptr;
  if (redisGetReplyFromReader(context_.get(), &raw) != REDIS_OK) Fail(context_->errstr);
  return raw ? std::optional(Adopt(raw)) : std::nullopt;
}

void RedisConnection::Fail(const std::string& reason) const {
  throw BackendError("backend server " + host_ + ": " + reason);
}

RedisReply RedisConnection::Adopt(void* raw_reply) const {
  const std::unique_ptr<redisReply, void (*)(void*)> raw(static_cast<redisReply*>(raw_reply),
                                                         freeReplyObject);
  if (raw->type == REDIS_REPLY_ERROR) Fail(raw->str);
  return Convert(*raw);
}

RedisConnection ConnectToMaster() {
  const std::optional<Json::Value> settings = ReadJsonFile(kBackendConf);
  if (!settings) throw BackendError(std::string("cannot read ") + kBackendConf);
  const std::string password = JsonString(*settings, "password").value_or("");

  std::string host = kOwnBackendHost;
  for (int hop = 0; hop < kMaxHops; ++hop) {
    RedisConnection server(host, password);
    // "master", or "slave" and the address that it follows.
    const RedisReply role = server.Command({"ROLE"});
    if (role.items.size() < 2) break;
    if (role.items[0].text == "master") return server;
    host = role.items[1].text.value_or("");
  }
  throw BackendError("the backend has no master");
}

}  // namespace zarvtarnwell
