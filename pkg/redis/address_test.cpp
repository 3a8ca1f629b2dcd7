/*
 * Runs ParseURL over a table of URLs it must accept, comparing all five parts of the address, then
 * over a list it must refuse.
 */
#include "pkg/redis/address.h"

#include <gtest/gtest.h>

namespace korvane::redis {
namespace {

TEST(RedisURLTest, ReadsHostPortCredentialsAndDatabase) {
  struct Case {
    const char* url;
    const char* host;
    int port;
    const char* user;
    const char* password;
    int db;
  };
  // The rows pin the defaults (port 6379, database 0), percent-decoding ("s%40cret" gives
  // "s@cret") and the brackets dropped from an IPv6 host.
  const Case cases[] = {
      {"redis://localhost:6379/0", "localhost", 6379, "", "", 0},
      {"redis://cache", "cache", 6379, "", "", 0},
      {"redis://:s%40cret@cache:6380/2", "cache", 6380, "", "s@cret", 2},
      {"redis://app:pw@10.0.0.5", "10.0.0.5", 6379, "app", "pw", 0},
      {"redis://[::1]:7000/", "::1", 7000, "", "", 0},
  };
  for (const Case& c : cases) {
    auto got = ParseURL(c.url);
    // ASSERT, not EXPECT: the lines below dereference the result.
    ASSERT_TRUE(got) << c.url << ": " << got.error().message();
    EXPECT_EQ(got->host, c.host) << c.url;
    EXPECT_EQ(got->port, c.port) << c.url;
    EXPECT_EQ(got->username, c.user) << c.url;
    EXPECT_EQ(got->password, c.password) << c.url;
    EXPECT_EQ(got->db, c.db) << c.url;
  }
  for (const char* bad : {"", "localhost:6379", "http://x", "redis://x:port", "redis://x:0", "redis://x/db",
                          "rediss://secure:6380"}) {
    EXPECT_FALSE(ParseURL(bad)) << bad;
  }
}

}  // namespace
}  // namespace korvane::redis
