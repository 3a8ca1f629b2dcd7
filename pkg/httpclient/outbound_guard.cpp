/*
 * Parses the configured URLs once, then decides per URL whether its connections need the address
 * check, and per address whether it is public. Origins are compared without their path, prefixes
 * with it.
 */
#include "pkg/httpclient/outbound_guard.h"

#include <optional>

#include "pkg/netaddr/address_ranges.h"
#include "pkg/netaddr/ip_address.h"

namespace korvane::httpclient {
namespace {

// True when `path` is `base` or lies below it ("/storage" covers
// "/storage/a" but not "/storagex").
bool UnderPath(const std::string& path, const std::string& base) {
  if (base == "/" || path == base) return true;
  // A base that already ends in a slash is used as it is, so "/storage/" covers "/storage/a" but
  // not "/storage".
  const std::string dir = base.ends_with('/') ? base : base + "/";
  return path.starts_with(dir);
}

}  // namespace

OutboundGuard::OutboundGuard(const OutboundGuardConfig& config) : allow_private_(config.allow_private) {
  for (const std::string& url : config.trusted_prefixes) {
    if (std::optional<internal::URLParts> parts = internal::ParseURL(url)) prefixes_.push_back(std::move(*parts));
  }
  for (const std::string& url : config.trusted_origins) {
    if (std::optional<internal::URLParts> parts = internal::ParseURL(url)) origins_.push_back(std::move(*parts));
  }
}

bool OutboundGuard::MustCheck(const std::string& url) const {
  if (allow_private_) return false;
  std::optional<internal::URLParts> target = internal::ParseURL(url);
  // A URL that cannot be parsed matches no exemption, so its connections are checked.
  if (!target) return true;
  for (const internal::URLParts& origin : origins_) {
    if (origin.SameOrigin(*target)) return false;
  }
  for (const internal::URLParts& prefix : prefixes_) {
    if (prefix.SameOrigin(*target) && UnderPath(target->path, prefix.path)) return false;
  }
  return true;
}

bool OutboundGuard::AllowsAddress(const sockaddr* address) {
  std::optional<netaddr::IPAddress> ip = netaddr::IPAddress::FromSockaddr(address);
  // An address from which no IP can be read is refused as well.
  return ip && netaddr::IsPublic(*ip);
}

}  // namespace korvane::httpclient
