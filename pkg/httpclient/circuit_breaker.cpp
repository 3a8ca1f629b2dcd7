/*
 * Decides whether a call may be made from the outcomes reported for earlier calls. A caller asks
 * Allow first and, when admitted, reports RecordSuccess or RecordFailure; only these reports take
 * the breaker out of half-open. The move from open to half-open happens inside Allow, so State
 * still says open after the timeout until somebody asks. One mutex guards all the changing state.
 */
#include "pkg/httpclient/circuit_breaker.h"

#include "pkg/httpclient/errors.h"

namespace korvane::httpclient {

std::string_view CircuitStateName(CircuitState state) {
  switch (state) {
    case CircuitState::kClosed:
      return "closed";
    case CircuitState::kOpen:
      return "open";
    case CircuitState::kHalfOpen:
      return "half-open";
  }
  return "unknown";
}

CircuitBreaker::CircuitBreaker(CircuitBreakerConfig config, NowFunc now)
    : config_(config), now_(std::move(now)) {}

Error CircuitBreaker::Allow() {
  std::lock_guard lock(mu_);
  switch (state_) {
    case CircuitState::kClosed:
      return Error();
    case CircuitState::kOpen:
      if (Now() - last_failure_ < config_.reset_timeout) return ErrCircuitOpen;
      // The trial call that moves the breaker to half-open is not counted.
      state_ = CircuitState::kHalfOpen;
      // With half_open_max_requests at 2, this call and two more are admitted before refusals
      // start, unless an outcome is reported first.
      half_open_requests_ = 0;
      return Error();
    case CircuitState::kHalfOpen:
      if (half_open_requests_ < config_.half_open_max_requests) {
        ++half_open_requests_;
        return Error();
      }
      return ErrCircuitOpen;
  }
  return Error();
}

void CircuitBreaker::RecordSuccess() {
  std::lock_guard lock(mu_);
  // A success reported while open, by a call admitted earlier, changes nothing.
  if (state_ == CircuitState::kClosed) {
    consecutive_failures_ = 0;
  } else if (state_ == CircuitState::kHalfOpen) {
    state_ = CircuitState::kClosed;
    consecutive_failures_ = 0;
    half_open_requests_ = 0;
  }
}

void CircuitBreaker::RecordFailure() {
  std::lock_guard lock(mu_);
  ++consecutive_failures_;
  // Failures reported while open also move this time, so the wait in Allow starts over.
  last_failure_ = Now();
  if (state_ == CircuitState::kClosed) {
    if (consecutive_failures_ >= config_.failure_threshold) state_ = CircuitState::kOpen;
  } else if (state_ == CircuitState::kHalfOpen) {
    state_ = CircuitState::kOpen;
    half_open_requests_ = 0;
  }
}

CircuitState CircuitBreaker::State() const {
  std::lock_guard lock(mu_);
  return state_;
}

int CircuitBreaker::ConsecutiveFailures() const {
  std::lock_guard lock(mu_);
  return consecutive_failures_;
}

}  // namespace korvane::httpclient
