#include "pkg/middleware/rate_limit.h"

#include <memory>
#include <string>
#include <utility>

#include "pkg/middleware/client_address.h"
#include "pkg/middleware/periodic_task.h"
#include "pkg/middleware/rate_limiter.h"

namespace korvane::middleware {
namespace {

constexpr std::chrono::nanoseconds kDefaultSweepInterval = std::chrono::minutes(5);

// One limiter with its clock and its sweep thread. The sweeper is declared
// last, so it is stopped and joined before the limiter it sweeps goes away.
class LimiterState {
 public:
  LimiterState(RateLimitConfig config, const Context& stop)
      : now_(config.now ? std::move(config.now) : [] { return std::chrono::steady_clock::now(); }),
        limiter_(config.requests, config.window),
        sweeper_(config.sweep_interval > std::chrono::nanoseconds::zero() ? config.sweep_interval : kDefaultSweepInterval,
                 stop, [this] { limiter_.Sweep(now_()); }) {}

  bool Allow(std::string_view client) { return limiter_.Allow(client, now_()); }

 private:
  std::function<std::chrono::steady_clock::time_point()> now_;
  RateLimiter limiter_;
  PeriodicTask sweeper_;
};

void WriteTooManyRequests(http::ResponseWriter& w) {
  http::Headers& headers = w.Header();
  headers.Set("Content-Type", "text/plain; charset=utf-8");
  headers.Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(http::status::kTooManyRequests);
  w.Write(kRateLimitedBody);
}

}  // namespace

http::Middleware RateLimit(RateLimitConfig config, Context stop) {
  auto state = std::make_shared<LimiterState>(std::move(config), stop);
  return [state](http::Handler next) -> http::Handler {
    return [state, next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
      if (!state->Allow(ClientAddress(r))) {
        WriteTooManyRequests(w);
        return;
      }
      next(w, r);
    };
  };
}

}  // namespace korvane::middleware
