// ProviderMetrics: calls to the AI providers by provider, operation and
// outcome, with their latency; the cooldowns started; and whether each
// provider is in cooldown now (asked of the cooldown trackers when scraped).
//
// Provider names are fixed at construction and operations are a fixed set;
// anything else counts as "other". Counting takes no lock.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/metrics/counter.h"
#include "pkg/metrics/histogram.h"
#include "pkg/metrics/registry.h"

namespace korvane::metrics {

// Where one call to a provider ended.
enum class CallOutcome {
  kOk,
  kRateLimited,  // rate limit or quota
  kUnavailable,  // a server-side failure
  kError,        // anything else (a refused request, a timeout, a cancelled call)
};

// The operation labels: image, video, text, other.
inline constexpr size_t kOperations = 4;
inline constexpr size_t kOutcomes = 4;

class ProviderMetrics {
 public:
  explicit ProviderMetrics(const std::vector<std::string>& providers);
  ProviderMetrics(const ProviderMetrics&) = delete;
  ProviderMetrics& operator=(const ProviderMetrics&) = delete;

  void Call(std::string_view provider, std::string_view operation, CallOutcome outcome,
            std::chrono::nanoseconds latency);
  void CooldownStarted(std::string_view provider);

  // Adds a question "is this provider in cooldown now?" (one per cooldown
  // tracker); a provider is reported in cooldown when any answers yes.
  void WatchCooldown(std::function<bool(std::string_view provider)> in_cooldown);

  void Collect(Families& out) const;

 private:
  struct Provider {
    explicit Provider(std::string n) : name(std::move(n)) {
      for (auto& h : latency) h = std::make_unique<Histogram>(kLatencyBounds);
    }
    std::string name;
    std::array<std::array<Counter, kOutcomes>, kOperations> calls{};
    std::array<std::unique_ptr<Histogram>, kOperations> latency;
    Counter cooldowns;
  };
  Provider& Find(std::string_view provider);

  std::vector<std::unique_ptr<Provider>> providers_;  // "other" last
  mutable std::mutex watch_mu_;
  std::vector<std::function<bool(std::string_view)>> watchers_;
};

}  // namespace korvane::metrics
