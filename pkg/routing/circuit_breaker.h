// The per-provider cooldown of provider routing: a provider whose call failed
// with a rate limit is unavailable for the cooldown period (1 hour by
// default), one that failed with a server error for the transient period
// (30 seconds). Other failures change nothing; a success does not end a
// cooldown; a new failure replaces the earlier deadline.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <shared_mutex>
#include <string>

#include "pkg/routing/cooldown.h"

namespace korvane::routing {

inline constexpr std::chrono::nanoseconds kDefaultCooldownPeriod = std::chrono::hours(1);
inline constexpr std::chrono::nanoseconds kTransientCooldownPeriod = std::chrono::seconds(30);

class CircuitBreaker final : public CooldownTracker {
 public:
  using Clock = std::chrono::steady_clock;
  using NowFunc = std::function<Clock::time_point()>;

  // A period of 0 means the default for its kind. `now` replaces the clock
  // in tests.
  explicit CircuitBreaker(std::chrono::nanoseconds cooldown_period = kDefaultCooldownPeriod,
                          std::chrono::nanoseconds transient_cooldown_period = kTransientCooldownPeriod,
                          NowFunc now = nullptr);

  bool IsAvailable(std::string_view provider) const override;
  std::chrono::nanoseconds CooldownRemaining(std::string_view provider) const override;
  bool RecordFailure(std::string_view provider, const Error& err) override;
  void Reset(std::string_view provider) override;
  void ResetAll() override;

 private:
  Clock::time_point Now() const { return now_ ? now_() : Clock::now(); }

  const std::chrono::nanoseconds cooldown_period_;
  const std::chrono::nanoseconds transient_cooldown_period_;
  const NowFunc now_;
  mutable std::shared_mutex mu_;
  std::map<std::string, Clock::time_point, std::less<>> failed_until_;
};

}  // namespace korvane::routing
