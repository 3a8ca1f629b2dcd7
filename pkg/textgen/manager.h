// The one place through which the service asks a language model for text:
// whole answers routed over an ordered list of providers (fallback,
// cooldowns, round-robin; see pkg/routing), and streamed answers sent to the
// first provider able to stream.
//
// Built once at start-up and shared by all job tasks.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "pkg/logging/logger.h"
#include "pkg/metrics/provider_metrics.h"
#include "pkg/routing/circuit_breaker.h"
#include "pkg/routing/provider_list.h"
#include "pkg/routing/strategy.h"
#include "pkg/textgen/errors.h"
#include "pkg/textgen/generator.h"

namespace korvane::textgen {

inline constexpr std::chrono::nanoseconds kDefaultCooldownPeriod = routing::kDefaultCooldownPeriod;
inline constexpr std::chrono::nanoseconds kTransientCooldownPeriod = routing::kTransientCooldownPeriod;

struct ManagerConfig {
  std::vector<std::shared_ptr<TextGenerator>> providers{};
  routing::Strategy strategy{};             // "" means primary-only
  std::optional<logging::Logger> logger{};  // the process logger when absent
  std::shared_ptr<routing::CooldownTracker> circuit_breaker{};  // a new breaker when absent
  // Counts the provider calls and cooldowns; none: nothing is counted.
  std::shared_ptr<metrics::ProviderMetrics> metrics{};
  std::chrono::nanoseconds cooldown_period{0};                  // 0 means kDefaultCooldownPeriod
};

using ConfigOption = std::function<void(ManagerConfig&)>;
ConfigOption WithLogger(logging::Logger logger);

struct ProviderSet {
  std::shared_ptr<TextGenerator> laozhang{};
  std::shared_ptr<TextGenerator> gemini{};
};

// Providers LaoZhang then Gemini (those present), strategy "fallback", then
// the options in order.
ManagerConfig ProductionConfig(const ProviderSet& providers, const std::vector<ConfigOption>& options = {});

class Manager {
 public:
  static Result<std::shared_ptr<Manager>> New(ManagerConfig config);

  Result<TextResponse> GenerateText(const Context& ctx, const TextRequest& request) const;

  // Streams from the first provider that can stream, without routing or
  // fallback: its failure is the result (the chunks sent before it have
  // been delivered). When no provider can stream, the routed whole answer
  // arrives as one chunk with done set.
  Error GenerateStream(const Context& ctx, const TextRequest& request, const ChunkFunc& on_chunk) const;

  const routing::CooldownTracker& cooldowns() const { return *settings_.cooldown; }

 private:
  Manager(const ManagerConfig& config, routing::ListSettings settings);
  Error Check(const TextRequest& request) const;

  routing::ListSettings settings_;
  routing::ProviderList<TextGenerator> providers_;
};

}  // namespace korvane::textgen
