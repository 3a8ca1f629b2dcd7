/*
 * Counts provider calls by operation and outcome, and reports on a scrape which providers are
 * cooling down. Names are mapped to fixed slots, with unknown ones going to a last "other" slot,
 * so callers cannot add series. providers_ is filled by the constructor alone and read without a
 * lock, whereas watchers may be added at any time and are guarded by watch_mu_.
 */
#include "pkg/metrics/provider_metrics.h"

#include <utility>

namespace korvane::metrics {
namespace {

constexpr std::string_view kOther = "other";
constexpr std::array<std::string_view, kOperations> kOperationNames = {"image", "video", "text", "other"};
// Has to follow the order of CallOutcome's values: Call uses the value as an index, and Collect
// looks up the name at that same index.
constexpr std::array<std::string_view, kOutcomes> kOutcomeNames = {"ok", "rate_limited", "unavailable", "error"};

size_t OperationSlot(std::string_view operation) {
  for (size_t i = 0; i + 1 < kOperations; ++i) {
    if (kOperationNames[i] == operation) return i;
  }
  return kOperations - 1;
}

}  // namespace

// Drops repeated names and a listed "other", so {"a", "a", "other"} yields just "a" and the
// fallback. A duplicate would write its cooldown series twice with identical labels.
ProviderMetrics::ProviderMetrics(const std::vector<std::string>& providers) {
  for (const std::string& name : providers) {
    bool known = name == kOther;
    for (const auto& p : providers_) known = known || p->name == name;
    if (!known) providers_.push_back(std::make_unique<Provider>(name));
  }
  providers_.push_back(std::make_unique<Provider>(std::string(kOther)));
}

// The last entry is what remains when no name matches; the constructor guarantees it exists.
ProviderMetrics::Provider& ProviderMetrics::Find(std::string_view provider) {
  for (size_t i = 0; i + 1 < providers_.size(); ++i) {
    if (providers_[i]->name == provider) return *providers_[i];
  }
  return *providers_.back();
}

void ProviderMetrics::Call(std::string_view provider, std::string_view operation, CallOutcome outcome,
                           std::chrono::nanoseconds latency) {
  Provider& p = Find(provider);
  const size_t op = OperationSlot(operation);
  p.calls[op][static_cast<size_t>(outcome)].Inc();
  // One histogram per operation, whatever the outcome, so quick failures and slow successes are
  // mixed in it.
  p.latency[op]->Observe(latency);
}

void ProviderMetrics::CooldownStarted(std::string_view provider) { Find(provider).cooldowns.Inc(); }

void ProviderMetrics::WatchCooldown(std::function<bool(std::string_view provider)> in_cooldown) {
  std::lock_guard lock(watch_mu_);
  watchers_.push_back(std::move(in_cooldown));
}

void ProviderMetrics::Collect(Families& out) const {
  using prometheus::MetricType;
  Family& calls = out.Add("korvane_provider_calls_total",
                          "Calls to AI providers, by provider, operation and outcome.", MetricType::Counter);
  Family& latency = out.Add("korvane_provider_call_duration_seconds",
                            "How long calls to AI providers took, by provider and operation.", MetricType::Histogram);
  Family& cooldowns = out.Add("korvane_provider_cooldowns_total",
                              "Cooldowns started: a provider taken out of rotation after a rate limit or a "
                              "server failure.",
                              MetricType::Counter);
  Family& in_cooldown = out.Add("korvane_provider_in_cooldown",
                                "1 while the provider is out of rotation in this process, else 0.", MetricType::Gauge);
  std::vector<std::function<bool(std::string_view)>> watchers;
  {
    std::lock_guard lock(watch_mu_);
    // Copied so that the watchers run without the lock held: a slow one does not block
    // WatchCooldown, and one that calls it does not deadlock. A watcher added after this point is
    // first asked on the next scrape.
    watchers = watchers_;
  }
  for (const auto& p : providers_) {
    for (size_t op = 0; op < kOperations; ++op) {
      bool seen = false;
      for (size_t o = 0; o < kOutcomes; ++o) {
        const uint64_t n = p->calls[op][o].Value();
        // Combinations that never occurred are left out, and an operation without calls writes no
        // histogram.
        if (n == 0) continue;
        seen = true;
        Families::AddValue(calls,
                           {{"operation", std::string(kOperationNames[op])},
                            {"outcome", std::string(kOutcomeNames[o])},
                            {"provider", p->name}},
                           static_cast<double>(n));
      }
      if (seen) {
        Families::AddHistogram(latency, {{"operation", std::string(kOperationNames[op])}, {"provider", p->name}},
                               *p->latency[op]);
      }
    }
    // The fallback gets cooldown series only after a cooldown was counted under it, and until then
    // the watchers are not asked about it. Listed providers are written even at 0.
    if (p->name == kOther && p->cooldowns.Value() == 0) continue;
    Families::AddValue(cooldowns, {{"provider", p->name}}, static_cast<double>(p->cooldowns.Value()));
    bool cooling = false;
    // Stops asking once a watcher says yes, so later ones are not called for that provider;
    // without watchers the gauge is 0.
    for (const auto& watch : watchers) cooling = cooling || watch(p->name);
    Families::AddValue(in_cooldown, {{"provider", p->name}}, cooling ? 1 : 0);
  }
}

}  // namespace korvane::metrics
