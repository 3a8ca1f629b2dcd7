// ClientAddress: the address a request is counted and identified under.
//
// The host of the connection's remote address, unless that peer is a
// loopback or private address (10/8, 172.16/12, 192.168/16, fc00::/7), which
// means a proxy on the local network: then the first entry of
// "X-Forwarded-For", else "X-Real-Ip", when present. Forwarding headers from
// any other peer are ignored, so a public client cannot choose its own address.
#pragma once

#include <string>
#include <string_view>

#include "pkg/http/http.h"

namespace korvane::middleware {

std::string ClientAddress(const http::Request& r);

// The host part of "host:port" or "[v6]:port"; the whole text when it has no
// port to split off.
std::string_view RemoteHost(std::string_view remote_addr);

// True for IPv4/IPv6 loopback and private addresses (IPv4-mapped IPv6 counts
// as IPv4); false for anything else, including text that is not an address.
bool IsLoopbackOrPrivate(std::string_view host);

}  // namespace korvane::middleware
