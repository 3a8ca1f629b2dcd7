// The one place through which the service asks for images and videos: an
// ordered list of image providers and one of video providers, each request
// routed over them (fallback, cooldowns, round-robin; see pkg/routing), with
// a provider-neutral answer.
//
//   auto config = mediagen::ProductionConfig({.laozhang = lz, .gemini = gm}, mediagen::WithLogger(log));
//   config.video_providers = {lz, gm};
//   auto manager = mediagen::Manager::New(config);
//   auto images = (*manager)->GenerateImage(ctx, {.prompt = "a red fox"});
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
#include "pkg/mediagen/errors.h"
#include "pkg/mediagen/generator.h"
#include "pkg/routing/circuit_breaker.h"
#include "pkg/routing/provider_list.h"
#include "pkg/routing/strategy.h"

namespace korvane::mediagen {

inline constexpr std::chrono::nanoseconds kDefaultCooldownPeriod = routing::kDefaultCooldownPeriod;
inline constexpr std::chrono::nanoseconds kTransientCooldownPeriod = routing::kTransientCooldownPeriod;

struct ManagerConfig {
  std::vector<std::shared_ptr<ImageGenerator>> image_providers{};
  std::vector<std::shared_ptr<VideoGenerator>> video_providers{};
  routing::Strategy strategy{};                       // "" means primary-only
  std::optional<logging::Logger> logger{};            // the process logger when absent
  std::shared_ptr<routing::CooldownTracker> circuit_breaker{};  // a new breaker when absent
  // Counts the provider calls and cooldowns; none: nothing is counted.
  std::shared_ptr<metrics::ProviderMetrics> metrics{};
  std::chrono::nanoseconds cooldown_period{0};        // 0 means kDefaultCooldownPeriod
};

using ConfigOption = std::function<void(ManagerConfig&)>;
ConfigOption WithLogger(logging::Logger logger);

// The production providers, each optional.
struct ProviderSet {
  std::shared_ptr<ImageGenerator> laozhang{};
  std::shared_ptr<ImageGenerator> gemini{};
};

// Image providers LaoZhang then Gemini (those present), strategy "fallback",
// then the options in order. Video providers are left to the caller.
ManagerConfig ProductionConfig(const ProviderSet& providers, const std::vector<ConfigOption>& options = {});

class Manager {
 public:
  // Fails with ErrInvalidConfig when both lists are empty or the strategy
  // is unknown.
  static Result<std::shared_ptr<Manager>> New(ManagerConfig config);

  Result<ImageResponse> GenerateImage(const Context& ctx, const ImageRequest& request) const;
  Result<VideoResponse> GenerateVideo(const Context& ctx, const VideoRequest& request) const;

  const routing::CooldownTracker& cooldowns() const { return *settings_.cooldown; }

 private:
  Manager(const ManagerConfig& config, routing::ListSettings settings);

  routing::ListSettings settings_;
  routing::ProviderList<ImageGenerator> images_;
  routing::ProviderList<VideoGenerator> videos_;
};

}  // namespace korvane::mediagen
