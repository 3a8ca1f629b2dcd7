// One ordered list of interchangeable providers together with what routing
// requests over it keeps between them: the strategy, the cooldown tracker
// the manager shares among its lists, the logger and the round-robin
// position. The image, video and text managers hold one list per kind of
// request they serve.
//
//   routing::ProviderList<ImageGenerator> images(config.image_providers, settings);
//   auto routed = images.Route(ctx, request.timeout,
//       [&](const Context& c, const std::shared_ptr<ImageGenerator>& p) { return p->GenerateImage(c, request); });
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "pkg/context/context.h"
#include "pkg/errors/error.h"
#include "pkg/logging/logger.h"
#include "pkg/routing/cooldown.h"
#include "pkg/routing/execute.h"
#include "pkg/routing/strategy.h"

namespace korvane::routing {

// What every list of one manager shares.
struct ListSettings {
  Strategy strategy{};
  std::shared_ptr<CooldownTracker> cooldown{};
  logging::Logger logger;
  // Counts every call and cooldown; none: nothing is counted.
  std::shared_ptr<metrics::ProviderMetrics> metrics{};
};

// A manager's settings checked: "" reads as primary-only, an unknown
// strategy fails with `invalid_config`, a missing tracker becomes a circuit
// breaker with `cooldown_period` (0 means the default) and the transient
// period, a missing logger the process logger; with `metrics`, scrapes
// may ask the tracker (held weakly) whether a provider is in cooldown now.
Result<ListSettings> CheckSettings(Strategy strategy, std::shared_ptr<CooldownTracker> tracker,
                                   std::chrono::nanoseconds cooldown_period,
                                   const std::optional<logging::Logger>& logger,
                                   std::shared_ptr<metrics::ProviderMetrics> metrics, const Error& invalid_config);

// `kind` with a detail: "<kind's text>: <detail>", still matching `kind`.
Error Detailed(const Error& kind, std::string_view detail);

template <class Provider>
class ProviderList {
 public:
  using Ptr = std::shared_ptr<Provider>;

  // `operation` labels the list's calls in the metrics ("image", "video",
  // "text"); a string that outlives the list.
  ProviderList(std::vector<Ptr> providers, ListSettings settings, std::string_view operation = {})
      : providers_(std::move(providers)), settings_(std::move(settings)), operation_(operation) {}
  ProviderList(const ProviderList&) = delete;
  ProviderList& operator=(const ProviderList&) = delete;

  bool empty() const { return providers_.empty(); }
  const std::vector<Ptr>& providers() const { return providers_; }

  // Routes `call(ctx, provider)` over the list under `timeout` (none when
  // zero or negative); the result names the provider that served and the
  // latency of its call.
  template <class Call>
  auto Route(const Context& ctx, std::chrono::milliseconds timeout, Call&& call) const {
    Context routed_ctx = ctx;
    CancelFunc cancel;
    if (timeout.count() > 0) std::tie(routed_ctx, cancel) = WithTimeout(ctx, timeout);
    ExecuteConfig config{.strategy = settings_.strategy,
                         .cooldown = settings_.cooldown,
                         .logger = settings_.logger,
                         .round_robin_index = &index_,
                         .metrics = settings_.metrics,
                         .operation = operation_};
    auto routed = Execute(routed_ctx, providers_, std::forward<Call>(call), config);
    if (cancel) cancel();
    return routed;
  }

 private:
  std::vector<Ptr> providers_;
  ListSettings settings_;
  std::string_view operation_;
  mutable std::atomic<uint64_t> index_{0};
};

}  // namespace korvane::routing
