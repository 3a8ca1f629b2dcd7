#include "pkg/mediagen/manager.h"

#include <fmt/format.h>

#include "pkg/routing/execute.h"

namespace korvane::mediagen {
namespace {

using Clock = std::chrono::steady_clock;

Error Invalid(const Error& kind, std::string_view detail) {
  return Error(fmt::format("{}: {}", kind.message(), detail), {kind});
}

// Routes one request over `providers`: the deadline of the request and the
// latency of the serving call.
template <class Response, class ProviderPtr, class Call>
Result<Response> Route(const Context& ctx, const std::vector<ProviderPtr>& providers,
                       std::chrono::milliseconds timeout, const routing::ExecuteConfig& routing_config,
                       Call&& call) {
  Context routed_ctx = ctx;
  CancelFunc cancel;
  if (timeout.count() > 0) std::tie(routed_ctx, cancel) = WithTimeout(ctx, timeout);

  auto timed = [&](const Context& c, const ProviderPtr& provider) -> Result<Response> {
    auto start = Clock::now();
    Result<Response> result = call(c, provider);
    auto took = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
    if (result) result->latency = took;
    return result;
  };
  auto routed = routing::Execute(routed_ctx, providers, timed, routing_config);
  if (cancel) cancel();
  if (!routed) return Fail(routed.error());
  Response response = std::move(routed->response);
  response.provider = std::move(routed->provider);
  return response;
}

}  // namespace

ConfigOption WithLogger(logging::Logger logger) {
  return [logger = std::move(logger)](ManagerConfig& config) { config.logger = logger; };
}

ManagerConfig ProductionConfig(const ProviderSet& providers, const std::vector<ConfigOption>& options) {
  ManagerConfig config;
  if (providers.laozhang) config.image_providers.push_back(providers.laozhang);
  if (providers.gemini) config.image_providers.push_back(providers.gemini);
  config.strategy = std::string(routing::kFallback);
  for (const ConfigOption& option : options) {
    if (option) option(config);
  }
  return config;
}

Result<std::shared_ptr<Manager>> Manager::New(ManagerConfig config) {
  if (config.image_providers.empty() && config.video_providers.empty()) {
    return Fail(Invalid(ErrInvalidConfig, "at least one provider required"));
  }
  if (config.strategy.empty()) config.strategy = std::string(routing::kPrimaryOnly);
  if (!routing::IsValidStrategy(config.strategy)) {
    return Fail(Invalid(ErrInvalidConfig, fmt::format("unknown strategy {}", config.strategy)));
  }
  return std::shared_ptr<Manager>(new Manager(std::move(config)));
}

Manager::Manager(ManagerConfig config)
    : config_(std::move(config)),
      logger_(config_.logger ? *config_.logger : logging::Default()),
      cooldown_(config_.circuit_breaker
                    ? config_.circuit_breaker
                    : std::make_shared<routing::CircuitBreaker>(config_.cooldown_period, kTransientCooldownPeriod)) {}

Result<ImageResponse> Manager::GenerateImage(const Context& ctx, const ImageRequest& request) const {
  if (config_.image_providers.empty()) return Fail(ErrNoProvidersConfigured);
  if (request.prompt.empty()) return Fail(Invalid(ErrInvalidRequest, "prompt is required"));
  routing::ExecuteConfig routing_config{.strategy = config_.strategy, .cooldown = cooldown_, .logger = logger_,
                                        .round_robin_index = &image_index_};
  return Route<ImageResponse>(ctx, config_.image_providers, request.timeout, routing_config,
                              [&](const Context& c, const std::shared_ptr<ImageGenerator>& provider) {
                                return provider->GenerateImage(c, request);
                              });
}

Result<VideoResponse> Manager::GenerateVideo(const Context& ctx, const VideoRequest& request) const {
  if (config_.video_providers.empty()) return Fail(ErrNoProvidersConfigured);
  if (request.prompt.empty()) return Fail(Invalid(ErrInvalidRequest, "prompt is required"));
  routing::ExecuteConfig routing_config{.strategy = config_.strategy, .cooldown = cooldown_, .logger = logger_,
                                        .round_robin_index = &video_index_};
  return Route<VideoResponse>(ctx, config_.video_providers, request.timeout, routing_config,
                              [&](const Context& c, const std::shared_ptr<VideoGenerator>& provider) {
                                return provider->GenerateVideo(c, request);
                              });
}

}  // namespace korvane::mediagen
