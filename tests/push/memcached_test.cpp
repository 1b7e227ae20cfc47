/*
 * Runs the memcached client against a live server, first with keys that the text protocol cannot
 * all carry as they are, then with a server that goes away. The first test takes every key through
 * set, batch read, lookup and delete, so keys that ran together would show in a value or in the
 * count. The second checks that a lost connection is reported through the return value, apart from
 * a key that is not there.
 */
#include "push/memcached.h"

#include <gmock/gmock.h>

namespace {

using namespace orvexa::sdk;
using testing::HasSubstr;

TEST(Memcached, AnyTextIsAKeyOfItsOwnAndNoneIsACommand) {
  StartMemcached();
  Memcached client("127.0.0.1", kBufferPort);
  const std::string longest(250, 'k');
  // The protocol's limit is 250 bytes, and cutting the two longer keys there would make them equal
  // to `longest`. Sent raw, the fourth key would end its command and run flush_all; the one with
  // the zero byte would become "plain" if read as a C string.
  const std::vector<std::string> keys = {"plain",
                                         "dom\\jörg@bücher.example",
                                         "two words",
                                         "x 0 0 1\r\nx\r\nflush_all\r\nget y",
                                         longest,
                                         longest + "a",
                                         longest + "b",
                                         std::string("plain\0z", 7),
                                         ""};
  for (const std::string& key : keys) ASSERT_TRUE(client.Set({key, "of " + key, 7})) << key;

  // Other clients find what needs no digest.
  EXPECT_THAT(AskMemcached("get " + keys[1]), HasSubstr("VALUE " + keys[1]));

  std::vector<std::string> asked = keys;
  asked.push_back("absent");
  // The one element already in the vector must be gone afterwards, and "absent" must add none, so
  // exactly the nine keys come back.
  std::vector<MemcachedData> items(1);
  ASSERT_TRUE(client.MultiGet(asked, items, /*replace=*/true)) << client.ErrorText();
  EXPECT_EQ(items.size(), keys.size());
  for (const MemcachedData& item : items) {
    EXPECT_EQ(item.value, "of " + item.key);
    EXPECT_EQ(item.flags, 7u);
  }

  for (const std::string& key : keys) {
    bool found = false;
    MemcachedData item;
    EXPECT_TRUE(client.Exist(key, found) && found) << key;
    EXPECT_TRUE(client.Delete(key)) << key;
    EXPECT_TRUE(client.Exist(key, found) && !found) << key;
    EXPECT_FALSE(client.Get(key, item)) << key;
  }
}

TEST(Memcached, ServerThatIsGoneIsAFailureAndNotAMiss) {
  EXPECT_FALSE(Memcached("127.0.0.1", kBufferPort).IsConnected());
  const sandbox::Node server;
  server.Run(StartMemcached);
  Memcached client(server.ip(), kBufferPort);
  ASSERT_TRUE(client.IsConnected());
  server.KillAll();

  // `found` stays unset because only the return value counts when the server cannot be asked.
  bool found;
  std::vector<MemcachedData> items;
  EXPECT_FALSE(client.MultiGet({"key"}, items, /*replace=*/true));
  EXPECT_FALSE(client.Exist("key", found));
  EXPECT_FALSE(client.Set({"key", "value"}));

  // No host is not this host.
  StartMemcached();
  EXPECT_FALSE(Memcached("", kBufferPort).IsConnected());
}

}  // namespace
