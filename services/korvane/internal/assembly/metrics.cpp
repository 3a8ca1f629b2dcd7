/*
 * Builds the metric sets and registers a callback for each, so figures are read when the registry
 * collects and not when they change. The callbacks share ownership of the sets with the returned
 * record, which lets main pass the sets on freely. Pool figures are added separately by
 * AddPoolMetrics, since a pool exists only in a process that uses a database.
 */
#include "services/korvane/internal/assembly/metrics.h"

#include <string>
#include <vector>

#include "pkg/metrics/process_metrics.h"
#include "services/korvane/internal/jobs/payloads.h"

namespace korvane::assembly {

Metrics NewMetrics() {
  // The job metrics get the full list of job types up front; a type added to kAllTypes is picked
  // up here without a change.
  std::vector<std::string> types(std::begin(jobs::kAllTypes), std::end(jobs::kAllTypes));
  Metrics m{.registry = std::make_shared<metrics::Registry>(),
            .jobs = std::make_shared<metrics::JobMetrics>(types),
            .events = std::make_shared<metrics::EventMetrics>(),
            .providers = std::make_shared<metrics::ProviderMetrics>(std::vector<std::string>{"laozhang", "gemini"}),
            .redis_reconnects = std::make_shared<metrics::Counter>()};
  m.registry->Add([jobs = m.jobs](metrics::Families& f) { jobs->Collect(f); });
  m.registry->Add([events = m.events](metrics::Families& f) { events->Collect(f); });
  m.registry->Add([providers = m.providers](metrics::Families& f) { providers->Collect(f); });
  // A bare counter has no Collect of its own, so its family is written out here, with an empty
  // label set.
  m.registry->Add([reconnects = m.redis_reconnects](metrics::Families& f) {
    metrics::Families::AddValue(f.Add("korvane_redis_reconnects_total",
                                      "Connections to Redis made again after they were lost.",
                                      prometheus::MetricType::Counter),
                                {}, static_cast<double>(reconnects->Value()));
  });
  m.registry->Add(metrics::CollectProcess);
  return m;
}

void AddPoolMetrics(metrics::Registry& registry, std::shared_ptr<const database::Pool> pool) {
  registry.Add([pool = std::move(pool)](metrics::Families& f) {
    using prometheus::MetricType;
    // One snapshot feeds all the families below, so the two states add up to the open connections:
    // with 10 open and 4 idle, in_use is 6. Separate calls could disagree while connections change
    // hands.
    const database::PoolStats stats = pool->Stats();
    metrics::Family& connections = f.Add("korvane_db_pool_connections",
                                         "Database connections of this process by state (in_use, idle).",
                                         MetricType::Gauge);
    metrics::Families::AddValue(connections, {{"state", "idle"}}, stats.idle);
    metrics::Families::AddValue(connections, {{"state", "in_use"}}, stats.open - stats.idle);
    metrics::Families::AddValue(f.Add("korvane_db_pool_max_connections",
                                      "Most database connections this process may open.", MetricType::Gauge),
                                {}, stats.max_open);
    metrics::Families::AddValue(f.Add("korvane_db_pool_waits_total",
                                      "Times a caller found no free database connection and waited.",
                                      MetricType::Counter),
                                {}, static_cast<double>(stats.waits));
    metrics::Families::AddValue(f.Add("korvane_db_pool_exhausted_total",
                                      "Waits for a database connection that ran out of time (answered 503).",
                                      MetricType::Counter),
                                {}, static_cast<double>(stats.exhausted));
  });
}

}  // namespace korvane::assembly
