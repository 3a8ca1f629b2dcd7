#include "pkg/textgen/manager.h"

#include <fmt/format.h>

#include "pkg/routing/execute.h"

namespace korvane::textgen {
namespace {

using Clock = std::chrono::steady_clock;

Error Invalid(const Error& kind, std::string_view detail) {
  return Error(fmt::format("{}: {}", kind.message(), detail), {kind});
}

// The request's own deadline, when it has one, over the caller's Context.
struct Deadline {
  Context ctx;
  CancelFunc cancel;
  Deadline(const Context& parent, std::chrono::milliseconds timeout) : ctx(parent) {
    if (timeout.count() > 0) std::tie(ctx, cancel) = WithTimeout(parent, timeout);
  }
  ~Deadline() {
    if (cancel) cancel();
  }
};

}  // namespace

ConfigOption WithLogger(logging::Logger logger) {
  return [logger = std::move(logger)](ManagerConfig& config) { config.logger = logger; };
}

ManagerConfig ProductionConfig(const ProviderSet& providers, const std::vector<ConfigOption>& options) {
  ManagerConfig config;
  if (providers.laozhang) config.providers.push_back(providers.laozhang);
  if (providers.gemini) config.providers.push_back(providers.gemini);
  config.strategy = std::string(routing::kFallback);
  for (const ConfigOption& option : options) {
    if (option) option(config);
  }
  return config;
}

Result<std::shared_ptr<Manager>> Manager::New(ManagerConfig config) {
  if (config.providers.empty()) return Fail(Invalid(ErrInvalidConfig, "at least one provider required"));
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

Error Manager::Check(const TextRequest& request) const {
  if (config_.providers.empty()) return ErrNoProvidersConfigured;
  if (request.prompt.empty() && request.messages.empty()) {
    return Invalid(ErrInvalidRequest, "prompt or messages required");
  }
  return Error();
}

Result<TextResponse> Manager::Route(const Context& ctx, const TextRequest& request) const {
  auto call = [&](const Context& c, const std::shared_ptr<TextGenerator>& provider) -> Result<TextResponse> {
    auto start = Clock::now();
    Result<TextResponse> result = provider->GenerateText(c, request);
    auto took = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start);
    if (result) {
      result->provider = std::string(provider->Name());
      result->latency = took;
    }
    return result;
  };
  routing::ExecuteConfig routing_config{.strategy = config_.strategy, .cooldown = cooldown_, .logger = logger_,
                                        .round_robin_index = &index_};
  auto routed = routing::Execute(ctx, config_.providers, call, routing_config);
  if (!routed) return Fail(routed.error());
  return std::move(routed->response);
}

Result<TextResponse> Manager::GenerateText(const Context& ctx, const TextRequest& request) const {
  if (Error err = Check(request)) return Fail(err);
  Deadline deadline(ctx, request.timeout);
  return Route(deadline.ctx, request);
}

Error Manager::GenerateStream(const Context& ctx, const TextRequest& request, const ChunkFunc& on_chunk) const {
  if (Error err = Check(request)) return err;
  Deadline deadline(ctx, request.timeout);
  for (const std::shared_ptr<TextGenerator>& provider : config_.providers) {
    auto* streamer = dynamic_cast<const TextStreamer*>(provider.get());
    if (streamer == nullptr) continue;
    return streamer->GenerateStream(deadline.ctx, request, on_chunk);
  }
  Result<TextResponse> whole = Route(deadline.ctx, request);
  if (!whole) return whole.error();
  on_chunk(StreamChunk{.text = whole->text, .done = true, .provider = whole->provider});
  return Error();
}

}  // namespace korvane::textgen
