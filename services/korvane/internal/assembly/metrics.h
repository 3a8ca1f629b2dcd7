// What both programs count, and how a scrape reads it: the metric sets,
// built once by main and handed to the parts that count, each already on
// the registry beside the process's own figures (resident memory, open
// file descriptors).
#pragma once

#include <memory>

#include "pkg/database/pool.h"
#include "pkg/metrics/counter.h"
#include "pkg/metrics/event_metrics.h"
#include "pkg/metrics/job_metrics.h"
#include "pkg/metrics/provider_metrics.h"
#include "pkg/metrics/registry.h"

namespace korvane::assembly {

struct Metrics {
  std::shared_ptr<metrics::Registry> registry;
  std::shared_ptr<metrics::JobMetrics> jobs;       // by the service's job types
  std::shared_ptr<metrics::EventMetrics> events;
  std::shared_ptr<metrics::ProviderMetrics> providers;  // laozhang, gemini
  // Connections to Redis made again after they were lost (the event relay,
  // the session notices, the job wake-ups, the event publisher).
  std::shared_ptr<metrics::Counter> redis_reconnects;
};

Metrics NewMetrics();

// The pool's connections in use and idle now, and its waits for a free one
// since the start.
void AddPoolMetrics(metrics::Registry& registry, std::shared_ptr<const database::Pool> pool);

}  // namespace korvane::assembly
