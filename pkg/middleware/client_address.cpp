#include "pkg/middleware/client_address.h"

#include <cstdint>
#include <cstring>

#include <arpa/inet.h>

namespace korvane::middleware {
namespace {

constexpr size_t kMaxAddressText = 64;

std::string_view TrimSpace(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

bool IsLoopbackOrPrivateV4(const uint8_t a[4]) {
  return a[0] == 127 || a[0] == 10 || (a[0] == 172 && (a[1] & 0xF0) == 16) || (a[0] == 192 && a[1] == 168);
}

}  // namespace

std::string_view RemoteHost(std::string_view remote_addr) {
  if (remote_addr.starts_with('[')) {
    const size_t close = remote_addr.find(']');
    if (close == std::string_view::npos || close + 1 >= remote_addr.size() || remote_addr[close + 1] != ':') {
      return remote_addr;
    }
    const std::string_view port = remote_addr.substr(close + 2);
    if (port.find_first_of("[]:") != std::string_view::npos) return remote_addr;
    return remote_addr.substr(1, close - 1);
  }
  const size_t colon = remote_addr.rfind(':');
  if (colon == std::string_view::npos) return remote_addr;
  const std::string_view host = remote_addr.substr(0, colon);
  if (host.find_first_of("[]:") != std::string_view::npos) return remote_addr;  // bare IPv6 or junk
  if (remote_addr.find(']', colon) != std::string_view::npos) return remote_addr;
  return host;
}

bool IsLoopbackOrPrivate(std::string_view host) {
  if (host.empty() || host.size() >= kMaxAddressText) return false;
  char text[kMaxAddressText];
  std::memcpy(text, host.data(), host.size());
  text[host.size()] = '\0';

  uint8_t v4[4];
  if (::inet_pton(AF_INET, text, v4) == 1) return IsLoopbackOrPrivateV4(v4);
  uint8_t v6[16];
  if (::inet_pton(AF_INET6, text, v6) != 1) return false;
  static constexpr uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (std::memcmp(v6, kMappedPrefix, sizeof(kMappedPrefix)) == 0) return IsLoopbackOrPrivateV4(v6 + 12);
  static constexpr uint8_t kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  if (std::memcmp(v6, kLoopback, sizeof(kLoopback)) == 0) return true;
  return (v6[0] & 0xFE) == 0xFC;  // unique local addresses, fc00::/7
}

std::string ClientAddress(const http::Request& r) {
  const std::string_view host = RemoteHost(r.remote_addr);
  if (IsLoopbackOrPrivate(host)) {
    std::string_view forwarded = r.Header("X-Forwarded-For");
    forwarded = TrimSpace(forwarded.substr(0, forwarded.find(',')));
    if (!forwarded.empty()) return std::string(forwarded);
    if (std::string_view real_ip = r.Header("X-Real-Ip"); !real_ip.empty()) return std::string(real_ip);
  }
  return std::string(host);
}

}  // namespace korvane::middleware
