#include "pkg/middleware/client_address.h"

#include <gtest/gtest.h>

#include "pkg/http/testing/recorder.h"

namespace korvane::middleware {
namespace {

TEST(ClientAddress, TrustsForwardingHeadersOnlyFromLocalPeers) {
  struct Case {
    const char* remote;
    const char* forwarded_for;
    const char* real_ip;
    const char* want;
  } cases[] = {
      {"203.0.113.5:1234", "198.51.100.1", "198.51.100.2", "203.0.113.5"},
      {"127.0.0.1:5000", " 203.0.113.9 , 10.0.0.1", "", "203.0.113.9"},
      {"127.0.0.1:5000", "", "", "127.0.0.1"},
      {"10.1.2.3:80", "", "198.51.100.7", "198.51.100.7"},
      {"10.1.2.3:80", " ,198.51.100.1", "198.51.100.7", "198.51.100.7"},  // empty first entry
      {"172.16.0.1:80", "", "", "172.16.0.1"},
      {"172.31.255.1:80", "198.51.100.1", "", "198.51.100.1"},
      {"172.32.0.1:80", "198.51.100.1", "", "172.32.0.1"},  // just outside 172.16/12
      {"192.168.1.1:80", "198.51.100.1", "", "198.51.100.1"},
      {"192.169.1.1:80", "198.51.100.1", "", "192.169.1.1"},
      {"[::1]:8080", "2001:db8::1", "", "2001:db8::1"},
      {"[fd00::1]:80", "", "198.51.100.3", "198.51.100.3"},
      {"[fe80::1]:80", "198.51.100.1", "", "fe80::1"},  // link-local is not private
      {"[2001:db8::1]:80", "198.51.100.1", "", "2001:db8::1"},
      {"[::ffff:10.0.0.1]:80", "198.51.100.1", "", "198.51.100.1"},
      {"127.0.0.1", "198.51.100.1", "", "198.51.100.1"},  // no port to split off
      {"localhost:80", "198.51.100.1", "", "localhost"},  // not an address
      {"2001:db8::1", "", "", "2001:db8::1"},
  };
  for (const Case& tc : cases) {
    auto req = http::testing::NewRequest("GET", "/");
    req.remote_addr = tc.remote;
    if (*tc.forwarded_for) req.headers.Set("X-Forwarded-For", tc.forwarded_for);
    if (*tc.real_ip) req.headers.Set("X-Real-Ip", tc.real_ip);
    EXPECT_EQ(ClientAddress(req), tc.want) << tc.remote << " / " << tc.forwarded_for << " / " << tc.real_ip;
  }
}

}  // namespace
}  // namespace korvane::middleware
