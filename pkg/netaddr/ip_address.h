// IPAddress and IPPrefix: parsed IPv4 and IPv6 addresses and CIDR ranges, for
// deciding whom to trust (forwarding proxies) and where not to connect
// (private networks).
//
// An IPv4 address is kept in its IPv4-mapped IPv6 form (::ffff:a.b.c.d), and
// a mapped IPv6 address counts as IPv4: "127.0.0.1" and "::ffff:127.0.0.1"
// are the same address and fall in the same IPv4 ranges.
//
//   std::optional<IPAddress> ip = IPAddress::Parse("203.0.113.9");
//   std::optional<IPPrefix> net = IPPrefix::Parse("10.0.0.0/8");
//   bool inside = net->Contains(*ip);
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct sockaddr;

namespace korvane::netaddr {

class IPAddress {
 public:
  // Dotted-quad IPv4 or textual IPv6 (no zone, no brackets, no port);
  // nullopt for anything else, blanks included.
  static std::optional<IPAddress> Parse(std::string_view text);
  // The address of an AF_INET or AF_INET6 socket address; nullopt otherwise.
  static std::optional<IPAddress> FromSockaddr(const sockaddr* address);
  static IPAddress FromV4(const std::array<uint8_t, 4>& octets);

  bool is_v4() const { return v4_; }
  const std::array<uint8_t, 16>& bytes() const { return bytes_; }

  // The canonical text: "a.b.c.d" for IPv4, RFC 5952 form for IPv6.
  std::string ToString() const;
  // The address with every bit after the first `bits` cleared (bits counted
  // in the address's own family).
  IPAddress Masked(int bits) const;

  bool operator==(const IPAddress&) const = default;

 private:
  std::array<uint8_t, 16> bytes_{};
  bool v4_ = false;
};

class IPPrefix {
 public:
  // "address/bits" (bits within the family's width) or a bare address (one
  // host); nullopt otherwise. Host bits after the prefix are ignored.
  static std::optional<IPPrefix> Parse(std::string_view text);

  // True when `ip` lies in the range; an IPv4 range never contains an IPv6
  // address other than the IPv4-mapped ones.
  bool Contains(const IPAddress& ip) const;

 private:
  IPAddress base_;
  int bits_ = 0;  // counted in the base's family
};

}  // namespace korvane::netaddr
