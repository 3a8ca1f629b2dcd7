/*
 * Turns the routing settings a manager was given into the ListSettings its provider lists share,
 * filling gaps with defaults, and builds errors that carry a detail. The strategy is checked
 * before a breaker is created or a metrics hook registered, so a rejected configuration leaves the
 * metrics object untouched.
 */
#include "pkg/routing/provider_list.h"

#include <fmt/format.h>

#include "pkg/routing/circuit_breaker.h"

namespace korvane::routing {
namespace {

// Lets scrapes ask `tracker` whether a provider is in cooldown now (held
// weakly: the question never keeps the tracker alive); nothing without
// `metrics`.
void WatchCooldowns(const std::shared_ptr<metrics::ProviderMetrics>& metrics,
                    const std::shared_ptr<CooldownTracker>& tracker) {
  if (!metrics || !tracker) return;
  metrics->WatchCooldown([weak = std::weak_ptr<CooldownTracker>(tracker)](std::string_view name) {
    // The lock keeps the tracker alive only for this one question; once the tracker is gone, the
    // answer is false, as for a provider that is not cooling down.
    const auto alive = weak.lock();
    return alive && !alive->IsAvailable(name);
  });
}

}  // namespace

Error Detailed(const Error& kind, std::string_view detail) {
  return Error(fmt::format("{}: {}", kind.message(), detail), {kind});
}

Result<ListSettings> CheckSettings(Strategy strategy, std::shared_ptr<CooldownTracker> tracker,
                                   std::chrono::nanoseconds cooldown_period,
                                   const std::optional<logging::Logger>& logger,
                                   std::shared_ptr<metrics::ProviderMetrics> metrics, const Error& invalid_config) {
  if (strategy.empty()) strategy = std::string(kPrimaryOnly);
  if (!IsValidStrategy(strategy)) return Fail(Detailed(invalid_config, fmt::format("unknown strategy {}", strategy)));
  if (!tracker) tracker = std::make_shared<CircuitBreaker>(cooldown_period, kTransientCooldownPeriod);
  // Runs after the default breaker exists, since a null tracker would register nothing, and before
  // the moves below empty both pointers.
  WatchCooldowns(metrics, tracker);
  return ListSettings{.strategy = std::move(strategy),
                      .cooldown = std::move(tracker),
                      .logger = logger ? *logger : logging::Default(),
                      .metrics = std::move(metrics)};
}

}  // namespace korvane::routing
