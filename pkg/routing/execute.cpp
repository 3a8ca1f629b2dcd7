/*
 * Picks a provider from an ordered list of names and runs the caller's attempt on it.
 * ExecuteIndexed checks the list and hands over to one of three strategies: the first name, the
 * next in rotation, or each in turn until one succeeds. They all call the attempt through
 * TimedAttempt, which measures it and reports to the metrics. Only the fallback strategy reads or
 * updates the cooldown tracker.
 */
#include "pkg/routing/execute.h"

#include <fmt/format.h>

#include "pkg/routing/classify.h"
#include "pkg/routing/errors.h"

namespace korvane::routing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::seconds;

// Rounds to the nearest second for the logs: 29.6 s shows as 30 s.
seconds WholeSeconds(std::chrono::nanoseconds d) { return std::chrono::round<seconds>(d); }

struct Timed {
  Error err;
  std::chrono::nanoseconds latency;
};

}  // namespace

// Uses the same classification as the cooldown, so metrics and tracker agree on what a rate limit
// is. An error that is not a capacity problem is counted as kError.
metrics::CallOutcome OutcomeOf(const Error& err) {
  if (!err) return metrics::CallOutcome::kOk;
  switch (ClassifyError(err)) {
    case FailureType::kRateLimit:
      return metrics::CallOutcome::kRateLimited;
    case FailureType::kTransient:
      return metrics::CallOutcome::kUnavailable;
    case FailureType::kNone:
      break;
  }
  return metrics::CallOutcome::kError;
}

namespace {

Timed TimedAttempt(const std::function<Error(const Context&, size_t)>& attempt, const Context& ctx,
                   const std::vector<std::string>& names, size_t index, const ExecuteConfig& config) {
  auto start = Clock::now();
  Error err = attempt(ctx, index);
  // The latency covers the attempt alone, since the clock is read before the metrics call. Failed
  // attempts are reported as well as successful ones.
  Timed call{std::move(err), std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start)};
  if (config.metrics) config.metrics->Call(names[index], config.operation, OutcomeOf(call.err), call.latency);
  return call;
}

Result<RoutedCall> PrimaryOnly(const Context& ctx, const std::vector<std::string>& names,
                               const std::function<Error(const Context&, size_t)>& attempt,
                               const ExecuteConfig& config, const logging::Logger& logger) {
  Timed call = TimedAttempt(attempt, ctx, names, 0, config);
  if (call.err) {
    logger.Error("primary provider failed",
                 {{"provider", names[0]}, {"error", call.err}, {"latency", call.latency}});
    // The provider's error is attached as a cause, so callers can still match it by identity
    // behind the new text.
    return Fail(Error(fmt::format("primary provider {} failed: {}", names[0], call.err.message()), {call.err}));
  }
  return RoutedCall{.index = 0, .latency = call.latency, .attempt_num = 1};
}

Result<RoutedCall> RoundRobin(const Context& ctx, const std::vector<std::string>& names,
                              const std::function<Error(const Context&, size_t)>& attempt,
                              const ExecuteConfig& config, const logging::Logger& logger) {
  // fetch_add returns the value before the increment, so concurrent calls get different positions.
  // With three names, positions 0, 1, 2, 3 pick indexes 0, 1, 2, 0. Without a shared counter the
  // first name is used every time.
  uint64_t position = config.round_robin_index != nullptr ? config.round_robin_index->fetch_add(1) : 0;
  size_t index = static_cast<size_t>(position % names.size());
  Timed call = TimedAttempt(attempt, ctx, names, index, config);
  // A failure is returned as it is; this strategy does not move on to another name.
  if (call.err) {
    logger.Error("round-robin provider failed", {{"provider", names[index]},
                                                 {"index", static_cast<uint64_t>(index)},
                                                 {"error", call.err},
                                                 {"latency", call.latency}});
    return Fail(Error(fmt::format("provider {} failed: {}", names[index], call.err.message()), {call.err}));
  }
  return RoutedCall{.index = index, .latency = call.latency, .attempt_num = 1};
}

Result<RoutedCall> Fallback(const Context& ctx, const std::vector<std::string>& names,
                            const std::function<Error(const Context&, size_t)>& attempt,
                            const ExecuteConfig& config, const logging::Logger& logger) {
  CooldownTracker* tracker = config.cooldown.get();
  const size_t total = names.size();
  int attempts = 0;
  Error last_error;
  for (size_t i = 0; i < total; ++i) {
    const std::string& name = names[i];
    // The last name is tried even while it is cooling down. So at least one attempt is made on
    // every call, and last_error is set whenever the loop runs to its end.
    const bool terminus = i + 1 == total;
    if (tracker != nullptr && !tracker->IsAvailable(name)) {
      if (!terminus) {
        logger.Debug("skipping provider in cooldown",
                     {{"provider", name}, {"cooldown_remaining", WholeSeconds(tracker->CooldownRemaining(name))}});
        continue;
      }
      logger.Info("attempting terminus provider despite cooldown",
                  {{"provider", name},
                   {"cooldown_remaining", WholeSeconds(tracker->CooldownRemaining(name))},
                   {"reason", "terminus_always_tried"}});
    }

    // Counts real attempts, not list positions: with A cooling down and B succeeding, the result
    // has index 1 and attempt_num 1, and the fallback message below is not logged.
    ++attempts;
    logger.Debug("attempting provider", {{"provider", name},
                                         {"attempt", attempts},
                                         {"is_terminus", terminus},
                                         {"provider_index", static_cast<uint64_t>(i + 1)},
                                         {"total_providers", static_cast<uint64_t>(total)}});
    Timed call = TimedAttempt(attempt, ctx, names, i, config);
    if (!call.err) {
      if (attempts > 1) {
        logger.Info("succeeded on fallback provider",
                    {{"provider", name}, {"attempt", attempts}, {"latency", call.latency}, {"is_terminus", terminus}});
      }
      return RoutedCall{.index = i, .latency = call.latency, .attempt_num = attempts, .was_terminus = terminus};
    }

    // The order of these conditions matters: RecordFailure changes the tracker, so the exemption
    // must be tested first. It returns false for errors that are not capacity problems; those
    // start no cooldown, but the next provider is still tried.
    if (tracker != nullptr && !IsExemptProvider(name) && tracker->RecordFailure(name, call.err)) {
      if (config.metrics) config.metrics->CooldownStarted(name);
      logger.Warn("provider entering cooldown", {{"provider", name},
                                                 {"cooldown", WholeSeconds(tracker->CooldownRemaining(name))},
                                                 {"error", call.err}});
    }
    logger.Warn("provider failed",
                {{"provider", name}, {"error", call.err}, {"attempt", attempts}, {"is_terminus", terminus}});
    last_error = call.err;
    // Once the context has ended, the caller gets its error and no further provider is tried. The
    // check follows the bookkeeping, so the failure is already recorded and logged.
    if (Error done = ctx.Err()) return Fail(done);
  }
  // The count is the length of the list, including names skipped in cooldown. The last error
  // appears only as text; the cause to match is ErrAllProvidersFailed.
  return Fail(Error(fmt::format("{}: all {} providers failed (last error: {})", ErrAllProvidersFailed.message(),
                                total, last_error.message()),
                    {ErrAllProvidersFailed}));
}

}  // namespace

Result<RoutedCall> ExecuteIndexed(const Context& ctx, const std::vector<std::string>& names,
                                  const std::function<Error(const Context&, size_t)>& attempt,
                                  const ExecuteConfig& config) {
  // The strategies rely on this check: they read names[0] or take a remainder by names.size().
  if (names.empty()) return Fail(ErrNoProviders);
  const logging::Logger logger = config.logger ? *config.logger : logging::Default();
  const std::string_view strategy = config.strategy;
  if (strategy == kFallback) return Fallback(ctx, names, attempt, config, logger);
  if (strategy == kRoundRobin) return RoundRobin(ctx, names, attempt, config, logger);
  // An empty strategy means primary only, while an unknown one fails before any provider is
  // called.
  if (strategy.empty() || strategy == kPrimaryOnly) return PrimaryOnly(ctx, names, attempt, config, logger);
  return Fail(Error(fmt::format("{}: unknown strategy {}", ErrInvalidConfig.message(), strategy), {ErrInvalidConfig}));
}

}  // namespace korvane::routing
