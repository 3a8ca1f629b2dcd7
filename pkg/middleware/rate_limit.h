// RateLimit: limits requests per client (by default the client address, see
// ClientAddresses and RateLimitKey; or another key of the request) with a
// sliding-window log. A refused request is answered 429 with the plain-text
// body {"error":{"message":"too many requests, please try again later"}}.
//
// Each call creates one limiter, shared by every handler the returned
// middleware wraps. A sweep thread drops idle clients every sweep_interval; it
// stops when `stop` is done or when the last copy of the middleware (and of
// the handlers it wrapped) is gone.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "pkg/context/context.h"
#include "pkg/http/http.h"

namespace korvane::middleware {

inline constexpr std::string_view kRateLimitedBody =
    "{\"error\":{\"message\":\"too many requests, please try again later\"}}\n";

struct RateLimitConfig {
  // The most requests one client may make in any span of `window`.
  int requests = 0;
  std::chrono::nanoseconds window{0};
  // The limiter's clock; null means std::chrono::steady_clock::now.
  std::function<std::chrono::steady_clock::time_point()> now;
  // How often idle clients are forgotten; zero or less means the default.
  std::chrono::nanoseconds sweep_interval = std::chrono::minutes(5);
  // Whom a request counts for; null means RateLimitKey of the client address
  // under the default trusted proxies. An empty key is not limited.
  std::function<std::string(const http::Request&)> key{};
};

http::Middleware RateLimit(RateLimitConfig config, Context stop = {});

// Writes the limiter's 429 answer, for other limits that want to look alike.
void WriteTooManyRequests(http::ResponseWriter& w);

}  // namespace korvane::middleware
