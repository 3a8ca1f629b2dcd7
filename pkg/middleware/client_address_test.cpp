/*
 * Checks which address a request is attributed to and which key an address is limited under. The
 * first test runs one table of peers and forwarding headers through two policies, building a fresh
 * request for each row. The second calls RateLimitKey directly, without a request.
 */
#include "pkg/middleware/client_address.h"

#include <vector>

#include <gtest/gtest.h>

#include "pkg/http/testing/recorder.h"

namespace korvane::middleware {
namespace {

TEST(ClientAddresses, ForwardingHeadersCountOnlyFromTrustedProxies) {
  const ClientAddresses by_default;
  // This policy replaces the default set instead of adding to it, so loopback is an ordinary peer
  // here and its forwarding headers are ignored.
  const ClientAddresses only_edge(*netaddr::PrefixSet::Parse("198.51.100.0/24").set);
  struct Case {
    const ClientAddresses* policy;
    const char* remote;
    std::vector<const char*> forwarded_for;  // one entry per header line
    const char* real_ip;
    const char* want;
  };
  const Case cases[] = {
      {&by_default, "203.0.113.5:1234", {"198.51.100.1"}, "198.51.100.2", "203.0.113.5"},
      {&by_default, "127.0.0.1:5000", {" 203.0.113.9 , 10.0.0.1"}, "", "203.0.113.9"},
      {&by_default, "127.0.0.1:5000", {}, "", "127.0.0.1"},
      {&by_default, "10.1.2.3:80", {}, "198.51.100.7", "198.51.100.7"},
      // A proxy appends; what the client wrote itself stands further left.
      {&by_default, "127.0.0.1:5000", {"1.1.1.1, 203.0.113.9"}, "", "203.0.113.9"},
      {&by_default, "127.0.0.1:5000", {"not-an-ip, 203.0.113.9"}, "", "203.0.113.9"},
      {&by_default, "127.0.0.1:5000", {"203.0.113.9", "203.0.113.10"}, "", "203.0.113.10"},
      {&by_default, "10.1.2.3:80", {" ,198.51.100.1"}, "198.51.100.7", "198.51.100.1"},
      {&by_default, "127.0.0.1:5000", {"10.0.0.1, 192.168.0.1"}, "", "10.0.0.1"},  // only proxies
      // Anything that is not an address gives the peer.
      {&by_default, "127.0.0.1:5000", {"<script>not-an-ip</script>"}, "", "127.0.0.1"},
      {&by_default, "127.0.0.1:5000", {"203.0.113.9, junk"}, "198.51.100.7", "127.0.0.1"},
      {&by_default, "127.0.0.1:5000", {"203.0.113.9:4711"}, "", "127.0.0.1"},
      {&by_default, "127.0.0.1:5000", {}, "<b>x</b>", "127.0.0.1"},
      {&by_default, "172.31.255.1:80", {"198.51.100.1"}, "", "198.51.100.1"},
      {&by_default, "172.32.0.1:80", {"198.51.100.1"}, "", "172.32.0.1"},  // just outside 172.16/12
      {&by_default, "[::1]:8080", {"2001:DB8::1"}, "", "2001:db8::1"},
      {&by_default, "[fd00::1]:80", {}, "198.51.100.3", "198.51.100.3"},
      {&by_default, "[fe80::1]:80", {"198.51.100.1"}, "", "fe80::1"},  // link-local is not a proxy
      {&by_default, "[::ffff:10.0.0.1]:80", {"198.51.100.1"}, "", "198.51.100.1"},
      {&by_default, "127.0.0.1", {"198.51.100.1"}, "", "198.51.100.1"},  // no port to split off
      {&by_default, "localhost:80", {"198.51.100.1"}, "", "localhost"},  // not an address
      {&only_edge, "127.0.0.1:5000", {"203.0.113.9"}, "", "127.0.0.1"},
      {&only_edge, "198.51.100.10:443", {"203.0.113.9, 198.51.100.20"}, "", "203.0.113.9"},
  };
  for (const Case& tc : cases) {
    auto req = http::testing::NewRequest("GET", "/");
    req.remote_addr = tc.remote;
    // Each string becomes its own header line, which lets a row check that the last line is read
    // first.
    for (const char* line : tc.forwarded_for) req.headers.Add("X-Forwarded-For", line);
    // An empty string in the table means that the request has no X-Real-Ip header.
    if (*tc.real_ip) req.headers.Set("X-Real-Ip", tc.real_ip);
    EXPECT_EQ(tc.policy->Of(req), tc.want) << tc.remote << " / "
                                           << (tc.forwarded_for.empty() ? "" : tc.forwarded_for[0]) << " / "
                                           << tc.real_ip;
  }
}

TEST(ClientAddresses, RateLimitKeysGroupIPv6ByNetwork) {
  EXPECT_EQ(RateLimitKey("203.0.113.9"), "203.0.113.9");
  // This address and the next differ only after the first 64 bits, so they must share one key and
  // with it one limit.
  EXPECT_EQ(RateLimitKey("2001:db8:1:2:aaaa::5"), "2001:db8:1:2::/64");
  EXPECT_EQ(RateLimitKey("2001:db8:1:2:ffff::9"), "2001:db8:1:2::/64");
  // Text that does not parse as an address is its own key.
  EXPECT_EQ(RateLimitKey("localhost"), "localhost");
}

}  // namespace
}  // namespace korvane::middleware
