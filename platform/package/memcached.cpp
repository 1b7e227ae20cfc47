/*
 * Wraps a libmemcached handle. Each operation turns the caller's key into its wire form, makes the
 * request and passes the outcome through one function that remembers it for the error text. The
 * constructor adds the server and probes it, since adding alone opens no connection. Single reads
 * keep the fetched buffer in the object, so the view handed out depends on the next read.
 */
#include <zarvtarnwell/platform/package/memcached.h>

#include <zarvtarnwell/platform/os/digest.h>
#include <zarvtarnwell/platform/os/text.h>

#include <libmemcached/memcached.h>

#include <map>
#include <new>

namespace orvexa::sdk {
namespace {

constexpr int kConnectTimeoutMs = 4000;
constexpr int kAnswerTimeoutMs = 30000;
constexpr size_t kLongestKey = 250;
constexpr char kDigestPrefix[] = "sha256:";

// The key as the server gets it. One that looks like a digest is digested too, so that it cannot
// pose as another.
std::string WireKey(const std::string& key) {
  // An empty key is digested as well. The replacement is 7 characters of prefix and 64 of hex
  // digits, 71 in all, and so fits the limit.
  if (!key.empty() && key.size() <= kLongestKey && key.find(' ') == std::string::npos &&
      !zarvtarnwell::HasControlCharacter(key) && !key.starts_with(kDigestPrefix)) {
    return key;
  }
  return kDigestPrefix + zarvtarnwell::Sha256Hex(key);
}

}  // namespace

Memcached::Memcached(const std::string& host, int port)
    : handle_(memcached_create(nullptr), memcached_free) {
  if (!handle_) throw std::bad_alloc();
  memcached_behavior_set(handle_.get(), MEMCACHED_BEHAVIOR_CONNECT_TIMEOUT, kConnectTimeoutMs);
  memcached_behavior_set(handle_.get(), MEMCACHED_BEHAVIOR_POLL_TIMEOUT, kAnswerTimeoutMs);
  memcached_behavior_set(handle_.get(), MEMCACHED_BEHAVIOR_TCP_NODELAY, 1);

  // libmemcached would take an empty host for this one, and connects only when it must.
  bool found;
  // The probe's key need not exist: "not found" is also an answer from the server. With an empty
  // host the probe is skipped.
  connected_ = Check(host.empty() ? MEMCACHED_NO_SERVERS
                                  : memcached_server_add(handle_.get(), host.c_str(), port)) &&
               Exist("connection_probe", found);
}

const char* Memcached::ErrorText() const {
  return memcached_strerror(handle_.get(), static_cast<memcached_return_t>(result_));
}

bool Memcached::Set(const MemcachedData& item) {
  const std::string wire = WireKey(item.key);
  return Check(memcached_set(handle_.get(), wire.data(), wire.size(), item.value.data(),
                             item.value.size(), item.expiration, item.flags));
}

bool Memcached::Get(const std::string& key, MemcachedData& item) {
  std::string_view value;
  if (!Get(key, value)) return false;
  // Reached only on success, so a failed read leaves the item alone. The server does not report
  // the expiration, so the caller's value is kept.
  item = {key, std::string(value), last_flags_, item.expiration};
  return true;
}

bool Memcached::Get(const std::string& key, std::string_view& value) {
  const std::string wire = WireKey(key);
  size_t size = 0;
  memcached_return_t result;
  // Taking over the new buffer frees the previous one, which ends the life of any view returned
  // earlier.
  last_value_.reset(
      memcached_get(handle_.get(), wire.data(), wire.size(), &size, &last_flags_, &result));
  value = {last_value_.get(), size};
  // The result decides, not the pointer, because an empty value can come back as null.
  return Check(result);
}

bool Memcached::MultiGet(const std::vector<std::string>& keys, std::vector<MemcachedData>& items,
                         bool replace) {
  // Keys given twice collapse into one request. The map also leads from a digest back to the
  // caller's key, and its nodes stay put, so the pointers collected below remain valid.
  std::map<std::string, std::string> key_of_wire;
  for (const std::string& key : keys) key_of_wire.emplace(WireKey(key), key);
  std::vector<const char*> texts;
  std::vector<size_t> lengths;
  for (const auto& [wire, key] : key_of_wire) {
    texts.push_back(wire.data());
    lengths.push_back(wire.size());
  }

  std::vector<MemcachedData> fetched;
  if (!keys.empty()) {
    if (!Check(memcached_mget(handle_.get(), texts.data(), lengths.data(), texts.size()))) {
      return false;
    }
    memcached_return_t result;
    while (const std::unique_ptr<memcached_result_st, void (*)(memcached_result_st*)> item{
        memcached_fetch_result(handle_.get(), nullptr, &result), memcached_result_free}) {
      const std::string wire(memcached_result_key_value(item.get()),
                             memcached_result_key_length(item.get()));
      fetched.push_back({key_of_wire[wire],
                         {memcached_result_value(item.get()), memcached_result_length(item.get())},
                         memcached_result_flags(item.get())});
    }
    // The loop ends on null both when the answers are finished and on an error; only the result
    // tells which.
    if (result != MEMCACHED_END && result != MEMCACHED_NOTFOUND) return Check(result);
  }

  if (replace) items.clear();
  for (MemcachedData& item : fetched) items.push_back(std::move(item));
  // Replaces the end marker of the fetch, so that the error text reports success.
  return Check(MEMCACHED_SUCCESS);
}

bool Memcached::Exist(const std::string& key, bool& found) {
  const std::string wire = WireKey(key);
  found = Check(memcached_exist(handle_.get(), wire.data(), wire.size()));
  // A missing key is a successful check with a negative finding.
  return found || result_ == MEMCACHED_NOTFOUND;
}

bool Memcached::Delete(const std::string& key) {
  const std::string wire = WireKey(key);
  return Check(memcached_delete(handle_.get(), wire.data(), wire.size(), 0));
}

bool Memcached::Check(int result) {
  result_ = result;
  return result == MEMCACHED_SUCCESS;
}

}  // namespace orvexa::sdk
