// A connection to one memcached server.
//
// Any text can be a key. One that memcached's protocol cannot carry (it holds a blank or a control
// character, or is longer than 250 bytes) is stored under its SHA-256 digest, so no key can add a
// command. All others are stored as they are, where other clients find them.

#pragma once

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct memcached_st;

namespace orvexa::sdk {

struct MemcachedData {
  static constexpr time_t default_timeout = 7 * 24 * 60 * 60;

  std::string key;
  std::string value;
  uint32_t flags = 0;
  time_t expiration = default_timeout;  // in seconds, at most 30 days; 0 for never
};

// Operations return true on success and log nothing. One object serves one thread at a time.
class Memcached {
 public:
  // Connects. An empty host names no server.
  Memcached(const std::string& host, int port);

  // Whether the server answered when this object was made.
  bool IsConnected() const { return connected_; }
  // libmemcached's text for the result of the last operation.
  const char* ErrorText() const;

  bool Set(const MemcachedData& item);
  // Fills in key, value and flags. A key that the server does not hold is a failure.
  bool Get(const std::string& key, MemcachedData& item);
  // The same without a copy, for a large value. `value` lasts until the next Get.
  bool Get(const std::string& key, std::string_view& value);
  // Fetches many keys in one request and appends the items that the server holds. With `replace`,
  // what `items` held before is dropped. After a failure `items` is unchanged.
  bool MultiGet(const std::vector<std::string>& keys, std::vector<MemcachedData>& items,
                bool replace);
  bool Exist(const std::string& key, bool& found);
  // A key that the server does not hold is a failure.
  bool Delete(const std::string& key);

 private:
  bool Check(int result);

  std::unique_ptr<memcached_st, void (*)(memcached_st*)> handle_;
  std::unique_ptr<char, void (*)(void*)> last_value_{nullptr, std::free};
  uint32_t last_flags_ = 0;
  int result_ = 0;
  bool connected_ = false;
};

}  // namespace orvexa::sdk
