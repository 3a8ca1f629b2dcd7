// Routes one request over an ordered list of providers with one of the
// strategies of strategy.h.
//
//   routing::ExecuteConfig cfg{.strategy = std::string(routing::kFallback), .cooldown = breaker};
//   auto res = routing::Execute(ctx, providers,
//       [&](const Context& c, const std::shared_ptr<ImageGenerator>& p) { return p->GenerateImage(c, req); },
//       cfg);
//   // res->response, res->provider, res->attempt_num ...
//
// A provider is anything reachable through a pointer-like handle with a
// Name() member. The call's result type is whatever the call returns.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "pkg/context/context.h"
#include "pkg/errors/error.h"
#include "pkg/logging/logger.h"
#include "pkg/metrics/provider_metrics.h"
#include "pkg/routing/cooldown.h"
#include "pkg/routing/strategy.h"

namespace korvane::routing {

struct ExecuteConfig {
  Strategy strategy{};                        // "" means primary-only
  std::shared_ptr<CooldownTracker> cooldown{};  // consulted and fed by "fallback" only
  std::optional<logging::Logger> logger{};    // the process logger when absent
  // Rotation position for "round-robin", kept by the caller per provider
  // list; null means position 0.
  std::atomic<uint64_t>* round_robin_index = nullptr;
  // Counts every provider call (by `operation`: "image", "video", "text")
  // and every cooldown started; none: nothing is counted.
  std::shared_ptr<metrics::ProviderMetrics> metrics{};
  std::string_view operation{};
};

template <class T>
struct ExecuteResult {
  T response{};
  std::string provider{};              // name of the provider that succeeded
  std::chrono::nanoseconds latency{};  // duration of the successful call
  int attempt_num = 0;                 // providers called, the successful one included
  bool was_terminus = false;           // the last provider of the list served ("fallback" only)
};

// Where a routed call ended; the generic Execute below wraps it.
struct RoutedCall {
  size_t index = 0;
  std::chrono::nanoseconds latency{};
  int attempt_num = 0;
  bool was_terminus = false;
};

// The outcome a call's error is counted as (an empty error is kOk).
metrics::CallOutcome OutcomeOf(const Error& err);

// The routing itself over provider names: `attempt(ctx, i)` calls provider i
// and returns its error (empty on success).
Result<RoutedCall> ExecuteIndexed(const Context& ctx, const std::vector<std::string>& names,
                                  const std::function<Error(const Context&, size_t)>& attempt,
                                  const ExecuteConfig& config);

template <class ProviderPtr, class Call>
auto Execute(const Context& ctx, const std::vector<ProviderPtr>& providers, Call&& call, const ExecuteConfig& config)
    -> Result<ExecuteResult<typename std::invoke_result_t<Call&, const Context&, const ProviderPtr&>::value_type>> {
  using T = typename std::invoke_result_t<Call&, const Context&, const ProviderPtr&>::value_type;
  std::vector<std::string> names;
  names.reserve(providers.size());
  for (const ProviderPtr& p : providers) names.emplace_back(p->Name());

  std::optional<T> value;
  auto attempt = [&](const Context& c, size_t i) -> Error {
    auto result = call(c, providers[i]);
    if (!result) return result.error() ? result.error() : errors::New("provider failed without an error");
    value.emplace(std::move(*result));
    return Error();
  };
  Result<RoutedCall> routed = ExecuteIndexed(ctx, names, attempt, config);
  if (!routed) return Fail(routed.error());
  return ExecuteResult<T>{std::move(*value), std::move(names[routed->index]), routed->latency, routed->attempt_num,
                          routed->was_terminus};
}

}  // namespace korvane::routing
