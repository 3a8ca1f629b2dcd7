// Which addresses are reachable only from inside: the ranges that outbound
// fetches of untrusted URLs must not connect to, and the default set of
// proxies whose forwarding headers are believed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/netaddr/ip_address.h"

namespace korvane::netaddr {

// True for an address on the public internet. False for the unspecified
// and "this network" block (0.0.0.0/8, ::), loopback (127.0.0.0/8, ::1),
// private networks (10/8, 172.16/12, 192.168/16), shared carrier-grade NAT
// space (100.64.0.0/10, where some clouds put their metadata service),
// link-local (169.254.0.0/16, fe80::/10), unique-local (fc00::/7),
// multicast (224.0.0.0/4, ff00::/8) and the reserved 240.0.0.0/4 with the
// broadcast address. An address of the NAT64 prefix 64:ff9b::/96 is judged
// by the IPv4 address it carries.
bool IsPublic(const IPAddress& ip);

// The ranges trusted as forwarding proxies when nothing else is configured:
// loopback (127.0.0.0/8, ::1) and the private networks 10.0.0.0/8,
// 172.16.0.0/12, 192.168.0.0/16 and fc00::/7.
inline constexpr std::string_view kDefaultTrustedProxies =
    "127.0.0.0/8,::1,10.0.0.0/8,172.16.0.0/12,192.168.0.0/16,fc00::/7";

// A set of ranges, read from a comma-separated list such as
// kDefaultTrustedProxies. Immutable; safe to share between threads.
class PrefixSet {
 public:
  PrefixSet() = default;
  // Blanks around entries and empty entries are ignored; nullopt names the
  // first entry that is neither an address nor a CIDR range.
  struct ParseResult;
  static ParseResult Parse(std::string_view list);

  bool Contains(const IPAddress& ip) const;
  bool empty() const { return prefixes_.empty(); }

 private:
  std::vector<IPPrefix> prefixes_;
};

struct PrefixSet::ParseResult {
  std::optional<PrefixSet> set;  // nullopt when an entry is bad
  std::string bad_entry;         // the first bad entry
};

}  // namespace korvane::netaddr
