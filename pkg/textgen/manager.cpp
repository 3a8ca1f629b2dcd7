/*
 * Checks the configuration and each request, then passes the work to the providers. Whole answers
 * go through the routed provider list, which picks the provider and measures the call. Streams
 * bypass that list's routing and go straight to the first provider that can stream, so this code
 * applies the timeout and counts the call itself. If none can stream, the routed path serves the
 * stream as a single chunk.
 */
#include "pkg/textgen/manager.h"

namespace korvane::textgen {

ConfigOption WithLogger(logging::Logger logger) {
  return [logger = std::move(logger)](ManagerConfig& config) { config.logger = logger; };
}

ManagerConfig ProductionConfig(const ProviderSet& providers, const std::vector<ConfigOption>& options) {
  ManagerConfig config;
  if (providers.laozhang) config.providers.push_back(providers.laozhang);
  if (providers.gemini) config.providers.push_back(providers.gemini);
  config.strategy = std::string(routing::kFallback);
  // Options run last so that they can override the providers and the strategy set above; empty
  // ones are skipped.
  for (const ConfigOption& option : options) {
    if (option) option(config);
  }
  return config;
}

Result<std::shared_ptr<Manager>> Manager::New(ManagerConfig config) {
  if (config.providers.empty()) return Fail(routing::Detailed(ErrInvalidConfig, "at least one provider required"));
  auto settings = routing::CheckSettings(config.strategy, config.circuit_breaker, config.cooldown_period,
                                         config.logger, config.metrics, ErrInvalidConfig);
  if (!settings) return Fail(settings.error());
  return std::shared_ptr<Manager>(new Manager(config, std::move(*settings)));
}

Manager::Manager(const ManagerConfig& config, routing::ListSettings settings)
    : settings_(settings), providers_(config.providers, settings, "text") {}

Error Manager::Check(const TextRequest& request) const {
  if (providers_.empty()) return ErrNoProvidersConfigured;
  if (request.prompt.empty() && request.messages.empty()) {
    return routing::Detailed(ErrInvalidRequest, "prompt or messages required");
  }
  return Error();
}

Result<TextResponse> Manager::GenerateText(const Context& ctx, const TextRequest& request) const {
  if (Error err = Check(request)) return Fail(err);
  // The lambda must use the context it is handed, not the outer one, because the request's timeout
  // is given to the routing.
  auto routed = providers_.Route(ctx, request.timeout, [&](const Context& c, const auto& provider) {
    return provider->GenerateText(c, request);
  });
  if (!routed) return Fail(routed.error());
  TextResponse response = std::move(routed->response);
  // A provider's own response does not fill in name and latency; they come from the routing
  // result.
  response.provider = std::move(routed->provider);
  response.latency = routed->latency;
  return response;
}

Error Manager::GenerateStream(const Context& ctx, const TextRequest& request, const ChunkFunc& on_chunk) const {
  if (Error err = Check(request)) return err;
  for (const std::shared_ptr<TextGenerator>& provider : providers_.providers()) {
    // Streaming ability is found by type, so a provider that only implements TextGenerator is
    // passed over.
    auto* streamer = dynamic_cast<const TextStreamer*>(provider.get());
    if (streamer == nullptr) continue;
    // Without a timeout the caller's context is used directly and there is no cancel function,
    // hence the test before calling it.
    auto [stream_ctx, cancel] = request.timeout.count() > 0 ? WithTimeout(ctx, request.timeout)
                                                            : std::pair<Context, CancelFunc>{ctx, nullptr};
    const auto start = std::chrono::steady_clock::now();
    Error err = streamer->GenerateStream(stream_ctx, request, on_chunk);
    if (cancel) cancel();
    if (settings_.metrics) {
      settings_.metrics->Call(provider->Name(), "text", routing::OutcomeOf(err),
                              std::chrono::steady_clock::now() - start);
    }
    // Returning inside the loop, on success or failure, is what keeps a stream from being retried
    // on another provider after chunks were delivered.
    return err;
  }
  // Takes the caller's context, since GenerateText applies the request's timeout itself. On
  // failure the callback is not called.
  Result<TextResponse> whole = GenerateText(ctx, request);
  if (!whole) return whole.error();
  on_chunk(StreamChunk{.text = whole->text, .done = true, .provider = whole->provider});
  return Error();
}

}  // namespace korvane::textgen
