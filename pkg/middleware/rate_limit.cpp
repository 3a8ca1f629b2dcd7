/*
 * Charges each request to a key before the wrapped handler runs, and answers 429 when the
 * sliding-window log refuses it. One LimiterState holds the clock, the key function and the log,
 * and the handlers made from one middleware share it through a shared_ptr. Its periodic task
 * sweeps the same log in the background.
 */
#include "pkg/middleware/rate_limit.h"

#include <memory>
#include <string>
#include <utility>

#include "pkg/middleware/client_address.h"
#include "pkg/task/periodic_task.h"
#include "pkg/middleware/sliding_window_log.h"

namespace korvane::middleware {
namespace {

constexpr std::chrono::nanoseconds kDefaultSweepInterval = std::chrono::minutes(5);

// The client address under the default trusted proxies.
std::function<std::string(const http::Request&)> DefaultKey() {
  return [addresses = ClientAddresses()](const http::Request& r) { return addresses.LimitKeyOf(r); };
}

// One limiter with its clock and its sweep thread. The sweeper is declared
// last, so it is stopped and joined before the limiter it sweeps goes away.
class LimiterState {
 public:
  // The sweep callback captures this, so the object must stay at one address. Members initialize
  // in declaration order, so now_ and limiter_ exist before the sweeper that uses them.
  LimiterState(RateLimitConfig config, const Context& stop)
      : now_(config.now ? std::move(config.now) : [] { return std::chrono::steady_clock::now(); }),
        key_(config.key ? std::move(config.key) : DefaultKey()),
        limiter_(config.requests, config.window),
        sweeper_(config.sweep_interval > std::chrono::nanoseconds::zero() ? config.sweep_interval : kDefaultSweepInterval,
                 stop, [this] { limiter_.Sweep(now_()); }) {}

  bool Allow(const http::Request& r) {
    const std::string client = key_(r);
    // An empty key returns before the log is asked, so such a request is not recorded either.
    return client.empty() || limiter_.Allow(client, now_());
  }

 private:
  std::function<std::chrono::steady_clock::time_point()> now_;
  std::function<std::string(const http::Request&)> key_;
  SlidingWindowLog limiter_;
  task::PeriodicTask sweeper_;
};

}  // namespace

void WriteTooManyRequests(http::ResponseWriter& w) {
  http::Headers& headers = w.Header();
  headers.Set("Content-Type", "text/plain; charset=utf-8");
  headers.Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(http::status::kTooManyRequests);
  w.Write(kRateLimitedBody);
}

http::Middleware RateLimit(RateLimitConfig config, Context stop) {
  // Built here and not in the returned function, so handlers wrapped by one middleware draw on a
  // common allowance.
  auto state = std::make_shared<LimiterState>(std::move(config), stop);
  return [state](http::Handler next) -> http::Handler {
    return [state, next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
      if (!state->Allow(r)) {
        WriteTooManyRequests(w);
        return;
      }
      next(w, r);
    };
  };
}

}  // namespace korvane::middleware
