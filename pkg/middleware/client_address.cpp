/*
 * Works out the address a request is attributed to, as plain text or as a rate-limit key. Of and
 * LimitKeyOf both go through ClientIP, which parses the host that RemoteHost cuts from the peer's
 * address and calls Forwarded only when that peer is in trusted_. No result from Forwarded means
 * the peer is used; no result from ClientIP means the peer's host text is used as it stands.
 */
#include "pkg/middleware/client_address.h"

#include <optional>
#include <utility>
#include <vector>

#include "pkg/strings/strings.h"

namespace korvane::middleware {
namespace {

using netaddr::IPAddress;

const netaddr::PrefixSet& DefaultTrusted() {
  // Built on first use and never freed, so it stays usable while other statics are being
  // destroyed.
  static const netaddr::PrefixSet* set =
      new netaddr::PrefixSet(*netaddr::PrefixSet::Parse(netaddr::kDefaultTrustedProxies).set);
  return *set;
}

// The client named by the forwarding headers of a trusted proxy; nullopt
// when they name none or name something that is not an address.
std::optional<IPAddress> Forwarded(const http::Request& r, const netaddr::PrefixSet& trusted) {
  const std::vector<std::string_view> lines = r.headers.Values("X-Forwarded-For");
  std::optional<IPAddress> outermost_proxy;
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    std::string_view rest = *line;
    while (!rest.empty()) {
      const size_t comma = rest.rfind(',');
      const std::string_view entry = strings::Trim(comma == std::string_view::npos ? rest : rest.substr(comma + 1), strings::kSpaces);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(0, comma);
      if (entry.empty()) continue;
      std::optional<IPAddress> ip = IPAddress::Parse(entry);
      // This ends the whole search, so X-Real-Ip is not consulted after a bad entry.
      if (!ip) return std::nullopt;
      if (!trusted.Contains(*ip)) return ip;
      // Overwritten on each step to the left, so it ends as the leftmost entry when all are
      // trusted.
      outermost_proxy = ip;
    }
  }
  if (outermost_proxy) return outermost_proxy;
  const std::string_view real_ip = strings::Trim(r.Header("X-Real-Ip"), strings::kSpaces);
  if (real_ip.empty()) return std::nullopt;
  return IPAddress::Parse(real_ip);
}

// The address itself, or for IPv6 its /64 network.
std::string LimitKey(const IPAddress& ip) {
  return ip.is_v4() ? ip.ToString() : ip.Masked(64).ToString() + "/64";
}

}  // namespace

ClientAddresses::ClientAddresses() : trusted_(DefaultTrusted()) {}

ClientAddresses::ClientAddresses(netaddr::PrefixSet trusted_proxies) : trusted_(std::move(trusted_proxies)) {}

std::optional<IPAddress> ClientAddresses::ClientIP(const http::Request& r) const {
  const std::optional<IPAddress> peer = IPAddress::Parse(RemoteHost(r.remote_addr));
  if (!peer) return std::nullopt;
  if (trusted_.Contains(*peer)) {
    if (std::optional<IPAddress> client = Forwarded(r, trusted_)) return client;
  }
  return peer;
}

std::string ClientAddresses::Of(const http::Request& r) const {
  const std::optional<IPAddress> ip = ClientIP(r);
  return ip ? ip->ToString() : std::string(RemoteHost(r.remote_addr));
}

std::string ClientAddresses::LimitKeyOf(const http::Request& r) const {
  const std::optional<IPAddress> ip = ClientIP(r);
  return ip ? LimitKey(*ip) : std::string(RemoteHost(r.remote_addr));
}

std::string RateLimitKey(std::string_view address) {
  std::optional<IPAddress> ip = IPAddress::Parse(address);
  return ip ? LimitKey(*ip) : std::string(address);
}

// The result is a view into remote_addr and lives only as long as that text.
std::string_view RemoteHost(std::string_view remote_addr) {
  if (remote_addr.starts_with('[')) {
    const size_t close = remote_addr.find(']');
    if (close == std::string_view::npos || close + 1 >= remote_addr.size() || remote_addr[close + 1] != ':') {
      return remote_addr;
    }
    // The check above guarantees that close + 2 is at most the size, so substr cannot throw;
    // "[::1]:" has an empty port and still gives "::1".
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

}  // namespace korvane::middleware
