// A consecutive-failure circuit breaker for the calls of one client: after
// FailureThreshold failed calls in a row it refuses calls for ResetTimeout,
// then admits a few trial calls; a success closes it, a failure opens it again.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string_view>

#include "pkg/errors/error.h"

namespace korvane::httpclient {

struct CircuitBreakerConfig {
  int failure_threshold = 0;                  // consecutive failed calls that open the breaker
  std::chrono::milliseconds reset_timeout{0};  // time open after the last failure
  int half_open_max_requests = 0;             // calls admitted while half-open
};

enum class CircuitState : int { kClosed = 0, kOpen = 1, kHalfOpen = 2 };

// "closed", "open", "half-open"; "unknown" for any other value.
std::string_view CircuitStateName(CircuitState state);

class CircuitBreaker {
 public:
  using Clock = std::chrono::steady_clock;
  using NowFunc = std::function<Clock::time_point()>;

  // `now` replaces the clock in tests.
  explicit CircuitBreaker(CircuitBreakerConfig config, NowFunc now = nullptr);

  // Success, or ErrCircuitOpen when the call must not be made.
  Error Allow();
  void RecordSuccess();
  void RecordFailure();
  CircuitState State() const;
  int ConsecutiveFailures() const;

 private:
  Clock::time_point Now() const { return now_ ? now_() : Clock::now(); }

  const CircuitBreakerConfig config_;
  const NowFunc now_;
  mutable std::mutex mu_;
  CircuitState state_ = CircuitState::kClosed;
  int consecutive_failures_ = 0;
  Clock::time_point last_failure_{};
  int half_open_requests_ = 0;
};

}  // namespace korvane::httpclient
