// OutboundGuard: keeps downloads of URLs that nobody configured (a video URL
// that a provider wrote into its answer, an image URL read from a stored
// record) away from the service's own network.
//
// A transfer with a guard connects only to public addresses
// (netaddr::IsPublic: no loopback, private, link-local, unique-local,
// multicast or unspecified address). The check runs in libcurl's open-socket
// hook on the address each connection really goes to, for every redirect hop
// and every address tried, so a name that resolves differently between a
// check and the connect cannot slip through; guarded hops never reuse a
// pooled connection and never go through a proxy. A refused connection fails
// the transfer with an error matching ErrAddressNotAllowed.
//
// Hops whose URL the service configured itself are exempt: URLs under one of
// `trusted_prefixes` (same scheme, host and port, and a path at or below the
// prefix's path, e.g. the object store's base URL) and URLs on the origin of
// one of `trusted_origins` (e.g. a provider's configured base URL). A
// redirect from an exempt URL to another place is checked like any other hop.
// `allow_private` turns the check off, for local stand-ins in tests; it is
// never the default.
//
// How to use it: build one guard at start-up from the configuration and pass
// it with every download of an outside URL.
//
//   auto guard = std::make_shared<const httpclient::OutboundGuard>(httpclient::OutboundGuardConfig{
//       .allow_private = cfg.outbound_allow_private,
//       .trusted_prefixes = {storage_base_url},
//       .trusted_origins = {laozhang_base_url, gemini_base_url}});
//   Result<std::string> bytes = storage::FetchURL(ctx, {.timeout = 30s, .guard = guard}, url, limit);
//
// Immutable after construction; safe to share between threads.
#pragma once

#include <string>
#include <vector>

#include "pkg/httpclient/url_origin.h"

struct sockaddr;

namespace korvane::httpclient {

struct OutboundGuardConfig {
  bool allow_private = false;
  std::vector<std::string> trusted_prefixes{};  // empty or unparsable entries are ignored
  std::vector<std::string> trusted_origins{};   // likewise
};

class OutboundGuard {
 public:
  explicit OutboundGuard(const OutboundGuardConfig& config);

  // True when connections for `url` must pass AllowsAddress: the check is on
  // and the URL is neither under a trusted prefix nor on a trusted origin.
  bool MustCheck(const std::string& url) const;
  // True when a connection to `address` (AF_INET or AF_INET6) may be opened.
  static bool AllowsAddress(const sockaddr* address);

 private:
  bool allow_private_;
  std::vector<internal::URLParts> prefixes_;
  std::vector<internal::URLParts> origins_;
};

}  // namespace korvane::httpclient
