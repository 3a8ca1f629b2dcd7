/*
 * Checks the configuration once, then routes each image or video request over the matching
 * provider list. A request passes two local checks before routing, and the routed result is
 * unpacked into the response the caller sees. Both lists are built from the same settings, which
 * ties their cooldowns together.
 */
#include "pkg/mediagen/manager.h"

namespace korvane::mediagen {
namespace {

// The routed answer with the name of the provider that served and the
// latency of its call.
template <class Response>
Result<Response> Served(Result<routing::ExecuteResult<Response>> routed) {
  // Overwrites whatever provider name and latency the provider put into its own response.
  if (!routed) return Fail(routed.error());
  Response response = std::move(routed->response);
  response.provider = std::move(routed->provider);
  response.latency = routed->latency;
  return response;
}

}  // namespace

ConfigOption WithLogger(logging::Logger logger) {
  // The logger is copied on each call, so one option can be applied to several configurations.
  return [logger = std::move(logger)](ManagerConfig& config) { config.logger = logger; };
}

ManagerConfig ProductionConfig(const ProviderSet& providers, const std::vector<ConfigOption>& options) {
  ManagerConfig config;
  // Insertion order matters: fallback tries the first provider before the second.
  if (providers.laozhang) config.image_providers.push_back(providers.laozhang);
  if (providers.gemini) config.image_providers.push_back(providers.gemini);
  config.strategy = std::string(routing::kFallback);
  // Options run last, so they can replace the strategy and the provider lists set above; empty
  // functions are skipped.
  for (const ConfigOption& option : options) {
    if (option) option(config);
  }
  return config;
}

Result<std::shared_ptr<Manager>> Manager::New(ManagerConfig config) {
  if (config.image_providers.empty() && config.video_providers.empty()) {
    return Fail(routing::Detailed(ErrInvalidConfig, "at least one provider required"));
  }
  auto settings = routing::CheckSettings(config.strategy, config.circuit_breaker, config.cooldown_period,
                                         config.logger, config.metrics, ErrInvalidConfig);
  if (!settings) return Fail(settings.error());
  // The constructor is private, out of reach for std::make_shared, hence the plain new.
  return std::shared_ptr<Manager>(new Manager(config, std::move(*settings)));
}

Manager::Manager(const ManagerConfig& config, routing::ListSettings settings)
    : settings_(settings),
      images_(config.image_providers, settings, "image"),
      videos_(config.video_providers, settings, "video") {}

Result<ImageResponse> Manager::GenerateImage(const Context& ctx, const ImageRequest& request) const {
  // Checked before the prompt, so with no image providers even an empty request gets
  // ErrNoProvidersConfigured.
  if (images_.empty()) return Fail(ErrNoProvidersConfigured);
  if (request.prompt.empty()) return Fail(routing::Detailed(ErrInvalidRequest, "prompt is required"));
  // The provider must get the routed context c, not ctx, because c carries the deadline made from
  // request.timeout.
  return Served(images_.Route(ctx, request.timeout, [&](const Context& c, const auto& provider) {
    return provider->GenerateImage(c, request);
  }));
}

Result<VideoResponse> Manager::GenerateVideo(const Context& ctx, const VideoRequest& request) const {
  if (videos_.empty()) return Fail(ErrNoProvidersConfigured);
  if (request.prompt.empty()) return Fail(routing::Detailed(ErrInvalidRequest, "prompt is required"));
  return Served(videos_.Route(ctx, request.timeout, [&](const Context& c, const auto& provider) {
    return provider->GenerateVideo(c, request);
  }));
}

}  // namespace korvane::mediagen
