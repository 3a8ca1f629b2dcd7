// ClientAddresses: the address a request is counted and identified under.
//
// The peer of the connection is the client, unless it is one of the trusted
// proxies (TRUSTED_PROXIES; by default loopback and the private networks).
// From a trusted proxy the forwarding headers are read: "X-Forwarded-For" is
// walked from its last entry towards its first (several header lines count
// as one list, in order), trusted proxies are skipped, and the first other
// entry is the client; when every entry is a trusted proxy, the first one is.
// Without that header "X-Real-Ip" names the client. A candidate that is not
// an IP address (a port, a name, anything else) makes the peer's own
// address the answer, so a client behind an appending proxy cannot choose
// its address by writing the header itself. Forwarding headers from any
// other peer are ignored. Addresses come back in canonical form.
//
// Immutable; safe to share between threads.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "pkg/http/http.h"
#include "pkg/netaddr/address_ranges.h"
#include "pkg/netaddr/ip_address.h"

namespace korvane::middleware {

class ClientAddresses {
 public:
  // Trusts the proxies of netaddr::kDefaultTrustedProxies.
  ClientAddresses();
  explicit ClientAddresses(netaddr::PrefixSet trusted_proxies);

  std::string Of(const http::Request& r) const;
  // RateLimitKey of Of(r), without formatting and parsing the address again.
  std::string LimitKeyOf(const http::Request& r) const;

 private:
  // The client's address; nullopt when the peer itself is no IP address
  // (then its host text is the answer).
  std::optional<netaddr::IPAddress> ClientIP(const http::Request& r) const;

  netaddr::PrefixSet trusted_;
};

// The key a rate limiter counts an address under: the address itself, or
// for IPv6 its /64 network ("2001:db8:1:2::/64"), since one host usually
// holds a whole /64.
std::string RateLimitKey(std::string_view address);

// The host part of "host:port" or "[v6]:port"; the whole text when it has no
// port to split off.
std::string_view RemoteHost(std::string_view remote_addr);

}  // namespace korvane::middleware
