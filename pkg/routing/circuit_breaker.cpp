/*
 * Keeps one deadline per provider name in a map. RecordFailure sets it from the kind of failure,
 * and the two queries compare it with the clock, taking the lock shared while writers take it
 * exclusively. An expired entry stays in the map but no longer counts, so nothing has to sweep it.
 */
#include "pkg/routing/circuit_breaker.h"

#include <mutex>

#include "pkg/routing/classify.h"

namespace korvane::routing {

// Negative periods fall back to the defaults too, just as 0 does.
CircuitBreaker::CircuitBreaker(std::chrono::nanoseconds cooldown_period,
                               std::chrono::nanoseconds transient_cooldown_period, NowFunc now)
    : cooldown_period_(cooldown_period.count() > 0 ? cooldown_period : kDefaultCooldownPeriod),
      transient_cooldown_period_(transient_cooldown_period.count() > 0 ? transient_cooldown_period
                                                                       : kTransientCooldownPeriod),
      now_(std::move(now)) {}

bool CircuitBreaker::IsAvailable(std::string_view provider) const {
  std::shared_lock lock(mu_);
  auto it = failed_until_.find(provider);
  // At the exact deadline the provider is still unavailable, although CooldownRemaining already
  // gives 0.
  return it == failed_until_.end() || Now() > it->second;
}

std::chrono::nanoseconds CircuitBreaker::CooldownRemaining(std::string_view provider) const {
  std::shared_lock lock(mu_);
  auto it = failed_until_.find(provider);
  if (it == failed_until_.end()) return std::chrono::nanoseconds(0);
  auto left = it->second - Now();
  return left.count() > 0 ? std::chrono::duration_cast<std::chrono::nanoseconds>(left) : std::chrono::nanoseconds(0);
}

bool CircuitBreaker::RecordFailure(std::string_view provider, const Error& err) {
  FailureType type = ClassifyError(err);
  if (type == FailureType::kNone) return false;
  auto period = type == FailureType::kRateLimit ? cooldown_period_ : transient_cooldown_period_;
  std::unique_lock lock(mu_);
  // The new deadline wins even if it is earlier: a rate limit at 0 s sets 3600 s by default, and a
  // server error at 10 s then moves it to 40 s.
  auto until = Now() + period;
  if (auto it = failed_until_.find(provider); it != failed_until_.end()) {
    it->second = until;
  } else {
    failed_until_.emplace(std::string(provider), until);
  }
  return true;
}

void CircuitBreaker::Reset(std::string_view provider) {
  std::unique_lock lock(mu_);
  if (auto it = failed_until_.find(provider); it != failed_until_.end()) failed_until_.erase(it);
}

void CircuitBreaker::ResetAll() {
  std::unique_lock lock(mu_);
  failed_until_.clear();
}

}  // namespace korvane::routing
