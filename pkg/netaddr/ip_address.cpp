#include "pkg/netaddr/ip_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <charconv>
#include <cstring>

namespace korvane::netaddr {
namespace {

constexpr std::array<uint8_t, 12> kMappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
// Longer texts are not addresses (the longest IPv6 form has 45 characters).
constexpr size_t kMaxText = 64;

// The number of leading bits of the 128-bit form that a prefix of `bits`
// in the address's own family covers.
int WideBits(bool v4, int bits) { return v4 ? bits + 96 : bits; }

// Clears every bit after the first `keep` of the 128-bit form.
std::array<uint8_t, 16> MaskBytes(std::array<uint8_t, 16> bytes, int keep) {
  for (int i = 0; i < 16; ++i) {
    const int left = keep - i * 8;
    if (left >= 8) continue;
    bytes[i] &= left <= 0 ? 0 : static_cast<uint8_t>(0xFF << (8 - left));
  }
  return bytes;
}

bool IsMapped(const std::array<uint8_t, 16>& bytes) {
  return std::memcmp(bytes.data(), kMappedPrefix.data(), kMappedPrefix.size()) == 0;
}

}  // namespace

std::optional<IPAddress> IPAddress::Parse(std::string_view text) {
  if (text.empty() || text.size() >= kMaxText) return std::nullopt;
  char buffer[kMaxText];
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';

  std::array<uint8_t, 4> v4;
  if (::inet_pton(AF_INET, buffer, v4.data()) == 1) return FromV4(v4);
  IPAddress ip;
  if (::inet_pton(AF_INET6, buffer, ip.bytes_.data()) != 1) return std::nullopt;
  ip.v4_ = IsMapped(ip.bytes_);
  return ip;
}

std::optional<IPAddress> IPAddress::FromSockaddr(const sockaddr* address) {
  if (address == nullptr) return std::nullopt;
  if (address->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    std::array<uint8_t, 4> v4;
    std::memcpy(v4.data(), &in->sin_addr, 4);
    return FromV4(v4);
  }
  IPAddress ip;
  if (address->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    std::memcpy(ip.bytes_.data(), &in6->sin6_addr, 16);
    ip.v4_ = IsMapped(ip.bytes_);
    return ip;
  }
  return std::nullopt;
}

IPAddress IPAddress::FromV4(const std::array<uint8_t, 4>& octets) {
  IPAddress ip;
  std::memcpy(ip.bytes_.data(), kMappedPrefix.data(), kMappedPrefix.size());
  std::memcpy(ip.bytes_.data() + 12, octets.data(), 4);
  ip.v4_ = true;
  return ip;
}

std::string IPAddress::ToString() const {
  char buffer[INET6_ADDRSTRLEN];
  const char* text = v4_ ? ::inet_ntop(AF_INET, bytes_.data() + 12, buffer, sizeof(buffer))
                         : ::inet_ntop(AF_INET6, bytes_.data(), buffer, sizeof(buffer));
  return text != nullptr ? std::string(text) : std::string();
}

IPAddress IPAddress::Masked(int bits) const {
  IPAddress out = *this;
  out.bytes_ = MaskBytes(bytes_, WideBits(v4_, bits));
  return out;
}

std::optional<IPPrefix> IPPrefix::Parse(std::string_view text) {
  const size_t slash = text.find('/');
  std::optional<IPAddress> base = IPAddress::Parse(text.substr(0, slash));
  if (!base) return std::nullopt;
  const int width = base->is_v4() ? 32 : 128;
  int bits = width;
  if (slash != std::string_view::npos) {
    const std::string_view digits = text.substr(slash + 1);
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), bits);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || bits < 0 || bits > width) {
      return std::nullopt;
    }
  }
  IPPrefix prefix;
  prefix.base_ = base->Masked(bits);
  prefix.bits_ = bits;
  return prefix;
}

bool IPPrefix::Contains(const IPAddress& ip) const {
  // Both sides in the 128-bit form: an IPv4 range holds only IPv4 (mapped)
  // addresses, and an IPv6 range such as ::ffff:0:0/96 may hold IPv4 ones.
  return MaskBytes(ip.bytes(), WideBits(base_.is_v4(), bits_)) == base_.bytes();
}

}  // namespace korvane::netaddr
