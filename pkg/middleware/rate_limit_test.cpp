#include "pkg/middleware/rate_limit.h"

#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "pkg/http/testing/recorder.h"
#include "pkg/middleware/sliding_window_log.h"

namespace korvane::middleware {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A limited handler with a hand-driven clock.
struct LimitedRoute {
  Clock::time_point start = Clock::time_point() + 1000h;
  std::shared_ptr<Clock::time_point> now = std::make_shared<Clock::time_point>(start);
  http::Handler handler;

  LimitedRoute(int requests, std::chrono::nanoseconds window) {
    auto clock = now;
    handler = RateLimit(RateLimitConfig{.requests = requests, .window = window, .now = [clock] { return *clock; }})(
        [](http::ResponseWriter& w, http::Request&) { w.Write("ok"); });
  }

  // Serves one request from `peer` at start + `at`; returns the status.
  int At(std::chrono::milliseconds at, std::string_view peer = "203.0.113.5:4000", std::string_view forwarded = "") {
    *now = start + at;
    auto req = http::testing::NewRequest("POST", "/api/korvane/auth/login");
    req.remote_addr = std::string(peer);
    if (!forwarded.empty()) req.headers.Set("X-Forwarded-For", forwarded);
    http::testing::ResponseRecorder rec;
    handler(rec, req);
    last = std::move(rec);
    return last.Code();
  }

  http::testing::ResponseRecorder last;
};

TEST(RateLimit, FivePerMinuteWithASlidingWindow) {
  LimitedRoute route(5, 60s);
  for (auto at : {0ms, 10'000ms, 20'000ms, 30'000ms, 40'000ms}) EXPECT_EQ(route.At(at), 200);
  EXPECT_EQ(route.At(50'000ms), 429);
  EXPECT_EQ(route.last.Body(), "{\"error\":{\"message\":\"too many requests, please try again later\"}}\n");
  EXPECT_EQ(route.last.Header().Get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(route.last.Header().Get("X-Content-Type-Options"), "nosniff");
  EXPECT_FALSE(route.last.Header().Has("Retry-After"));

  EXPECT_EQ(route.At(59'999ms), 429);  // the first request is still inside the window
  EXPECT_EQ(route.At(60'000ms), 200);  // exactly one window after the first
  EXPECT_EQ(route.At(60'001ms), 429);  // refusals were not recorded, the window is full again
  EXPECT_EQ(route.At(70'000ms), 200);  // the request at 10s has aged out
}

TEST(RateLimit, ClientsAreCountedByAddress) {
  LimitedRoute route(1, 60s);
  EXPECT_EQ(route.At(0ms, "203.0.113.5:4000"), 200);
  // A public peer cannot move itself to another bucket with a forwarding header.
  EXPECT_EQ(route.At(1ms, "203.0.113.5:4001", "198.51.100.1"), 429);
  EXPECT_EQ(route.At(2ms, "203.0.113.6:4000"), 200);
  // Behind a local proxy the forwarded client counts, whatever it wrote
  // further left in the header.
  EXPECT_EQ(route.At(3ms, "127.0.0.1:9000", "203.0.113.9, 10.0.0.1"), 200);
  EXPECT_EQ(route.At(4ms, "10.0.0.2:9000", "203.0.113.9"), 429);
  EXPECT_EQ(route.At(5ms, "127.0.0.1:9000", "198.51.100.77, 203.0.113.9"), 429);
  // One IPv6 host holds a whole /64.
  EXPECT_EQ(route.At(6ms, "[2001:db8:1:2::5]:80"), 200);
  EXPECT_EQ(route.At(7ms, "[2001:db8:1:2:8000::99]:80"), 429);
  EXPECT_EQ(route.At(8ms, "[2001:db8:1:3::5]:80"), 200);
}

TEST(RateLimit, AKeyFunctionChoosesWhomARequestCountsFor) {
  RateLimitConfig config{.requests = 1, .window = 60s, .now = {}};
  config.key = [](const http::Request& r) { return std::string(r.Header("X-User")); };
  http::Handler handler = RateLimit(config)([](http::ResponseWriter& w, http::Request&) { w.Write("ok"); });
  const auto status = [&](std::string_view user) {
    auto req = http::testing::NewRequest("POST", "/generate/image");
    if (!user.empty()) req.headers.Set("X-User", user);
    http::testing::ResponseRecorder rec;
    handler(rec, req);
    return rec.Code();
  };
  EXPECT_EQ(status("alice"), 200);
  EXPECT_EQ(status("alice"), 429);
  EXPECT_EQ(status("bob"), 200);
  EXPECT_EQ(status(""), 200);  // no key: not limited
  EXPECT_EQ(status(""), 200);
}

TEST(SlidingWindowLog, SweepForgetsIdleClients) {
  SlidingWindowLog limiter(2, 60s);
  const Clock::time_point t0 = Clock::time_point() + 1000h;
  EXPECT_TRUE(limiter.Allow("a", t0));
  EXPECT_TRUE(limiter.Allow("b", t0));
  EXPECT_TRUE(limiter.Allow("b", t0 + 30s));
  EXPECT_EQ(limiter.ClientCount(), 2u);

  limiter.Sweep(t0 + 60s);  // times at or before the cutoff go
  EXPECT_EQ(limiter.ClientCount(), 1u);
  EXPECT_TRUE(limiter.Allow("b", t0 + 60s));  // one of b's two slots was freed
  EXPECT_FALSE(limiter.Allow("b", t0 + 60s));
}

}  // namespace
}  // namespace korvane::middleware
