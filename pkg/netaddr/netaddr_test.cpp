/*
 * Checks address parsing, prefix matching, the public or internal decision and list parsing,
 * largely through tables of literal addresses. Valid inputs are compared by canonical text or by
 * range membership; malformed ones must yield an empty optional. IPv4-mapped and NAT64 forms recur
 * because they let an IPv4 address appear as an IPv6 one.
 */
#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include "pkg/netaddr/address_ranges.h"
#include "pkg/netaddr/ip_address.h"

namespace korvane::netaddr {
namespace {

TEST(IPAddressTest, ParsesAddressesOnly) {
  struct Case {
    const char* text;
    const char* canonical;  // nullptr: not an address
  };
  const Case cases[] = {
      {"203.0.113.9", "203.0.113.9"},
      {"2001:DB8::1", "2001:db8::1"},
      {"::ffff:127.0.0.1", "127.0.0.1"},  // IPv4-mapped counts as IPv4
      {"::", "::"},
      {"", nullptr},
      {" 1.2.3.4", nullptr},
      {"1.2.3", nullptr},
      {"1.2.3.4:80", nullptr},
      {"[::1]", nullptr},
      {"fe80::1%eth0", nullptr},
      {"<script>not-an-ip</script>", nullptr},
  };
  for (const Case& c : cases) {
    std::optional<IPAddress> ip = IPAddress::Parse(c.text);
    if (c.canonical == nullptr) {
      EXPECT_FALSE(ip) << c.text;
    } else {
      ASSERT_TRUE(ip) << c.text;
      EXPECT_EQ(ip->ToString(), c.canonical) << c.text;
    }
  }
  EXPECT_EQ(IPAddress::Parse("127.0.0.1"), IPAddress::Parse("::ffff:127.0.0.1"));
  // 64 bits keep the first four 16-bit groups.
  EXPECT_EQ(IPAddress::Parse("2001:db8:1:2:3:4:5:6")->Masked(64).ToString(), "2001:db8:1:2::");
  EXPECT_EQ(IPAddress::Parse("10.1.2.3")->Masked(12).ToString(), "10.0.0.0");
}

TEST(IPAddressTest, ReadsSocketAddresses) {
  sockaddr_in v4{};
  v4.sin_family = AF_INET;
  ::inet_pton(AF_INET, "169.254.169.254", &v4.sin_addr);
  EXPECT_EQ(IPAddress::FromSockaddr(reinterpret_cast<sockaddr*>(&v4))->ToString(), "169.254.169.254");
  sockaddr_in6 v6{};
  v6.sin6_family = AF_INET6;
  ::inet_pton(AF_INET6, "::ffff:10.0.0.1", &v6.sin6_addr);
  std::optional<IPAddress> mapped = IPAddress::FromSockaddr(reinterpret_cast<sockaddr*>(&v6));
  ASSERT_TRUE(mapped);
  EXPECT_TRUE(mapped->is_v4());
  EXPECT_FALSE(IsPublic(*mapped));
}

TEST(IPPrefixTest, ContainsAndRejects) {
  struct Case {
    const char* prefix;
    const char* ip;
    bool inside;
  };
  const Case cases[] = {
      {"172.16.0.0/12", "172.31.255.255", true},  {"172.16.0.0/12", "172.32.0.0", false},
      {"10.0.0.0/8", "::ffff:10.9.9.9", true},    {"10.0.0.0/8", "::a09:909", false},
      {"192.0.2.7", "192.0.2.7", true},           {"192.0.2.7", "192.0.2.8", false},
      {"2001:db8::/32", "2001:db8:ffff::1", true}, {"2001:db8::/32", "2001:db9::1", false},
      {"0.0.0.0/0", "8.8.8.8", true},             {"0.0.0.0/0", "2001:db8::1", false},
      {"10.1.2.3/8", "10.200.0.1", true},  // host bits ignored
  };
  for (const Case& c : cases) {
    std::optional<IPPrefix> prefix = IPPrefix::Parse(c.prefix);
    ASSERT_TRUE(prefix) << c.prefix;
    EXPECT_EQ(prefix->Contains(*IPAddress::Parse(c.ip)), c.inside) << c.prefix << " " << c.ip;
  }
  // Past the IPv4 width, no digits, trailing text, past the IPv6 width, no address, and a negative
  // length.
  for (const char* bad : {"10.0.0.0/33", "10.0.0.0/", "10.0.0.0/8x", "::/129", "host/8", "10.0.0.0/-1"}) {
    EXPECT_FALSE(IPPrefix::Parse(bad)) << bad;
  }
}

TEST(AddressRangesTest, IsPublic) {
  for (const char* internal :
       {"0.0.0.0", "0.1.2.3", "127.0.0.1", "127.255.0.9", "10.0.0.1", "172.16.5.5", "192.168.1.1", "100.64.0.1",
        "169.254.169.254", "224.0.0.1", "239.255.255.250", "255.255.255.255", "::", "::1", "::ffff:127.0.0.1",
        "fc00::1", "fd12:3456::1", "fe80::1", "ff02::1", "64:ff9b::a00:1", "64:ff9b::7f00:1"}) {
    EXPECT_FALSE(IsPublic(*IPAddress::Parse(internal))) << internal;
  }
  for (const char* open : {"8.8.8.8", "203.0.113.9", "172.32.0.1", "100.128.0.1", "2001:4860:4860::8888",
                           "64:ff9b::808:808"}) {
    EXPECT_TRUE(IsPublic(*IPAddress::Parse(open))) << open;
  }
}

TEST(AddressRangesTest, PrefixSetParsesLists) {
  PrefixSet::ParseResult defaults = PrefixSet::Parse(kDefaultTrustedProxies);
  ASSERT_TRUE(defaults.set);
  for (const char* trusted : {"127.0.0.1", "::1", "10.2.3.4", "172.20.0.1", "192.168.0.10", "fd00::5"}) {
    EXPECT_TRUE(defaults.set->Contains(*IPAddress::Parse(trusted))) << trusted;
  }
  // Link-local fe80::1 is internal to IsPublic but is not among the default proxies.
  for (const char* other : {"203.0.113.9", "172.32.0.1", "fe80::1"}) {
    EXPECT_FALSE(defaults.set->Contains(*IPAddress::Parse(other))) << other;
  }

  PrefixSet::ParseResult listed = PrefixSet::Parse(" 198.51.100.0/24 , ,2001:db8::1 ");
  ASSERT_TRUE(listed.set);
  EXPECT_TRUE(listed.set->Contains(*IPAddress::Parse("198.51.100.77")));
  EXPECT_TRUE(listed.set->Contains(*IPAddress::Parse("2001:db8::1")));
  EXPECT_FALSE(listed.set->Contains(*IPAddress::Parse("127.0.0.1")));

  PrefixSet::ParseResult none = PrefixSet::Parse("");
  ASSERT_TRUE(none.set);
  EXPECT_TRUE(none.set->empty());

  PrefixSet::ParseResult bad = PrefixSet::Parse("10.0.0.0/8, proxy.internal");
  EXPECT_FALSE(bad.set);
  // The entry is reported without its leading blank, and the valid range before it does not
  // produce a partial set.
  EXPECT_EQ(bad.bad_entry, "proxy.internal");
}

}  // namespace
}  // namespace korvane::netaddr
