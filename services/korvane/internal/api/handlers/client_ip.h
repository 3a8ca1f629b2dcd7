// The client address recorded with sessions and codes.
#pragma once

#include <string>

#include "pkg/http/http.h"

namespace korvane::api::handlers {

// The host of the connection's remote address; when that peer is a loopback
// or private address (a proxy on the local network), the first entry of
// "X-Forwarded-For" or else "X-Real-Ip". The same address the rate limiters
// count requests under.
std::string ClientIP(const http::Request& r);

}  // namespace korvane::api::handlers
