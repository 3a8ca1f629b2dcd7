// The job queue of standalone mode: the in-memory queue with the in-process
// handler of each job type whose dependencies exist. A type without handler
// is refused at enqueue.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

#include "pkg/context/context.h"
#include "pkg/queue/memory_queue.h"
#include "services/korvane/internal/jobs/dependencies.h"

namespace korvane::cmd {

struct StandaloneQueueOptions {
  size_t max_running = queue::kDefaultMaxRunning;
  std::chrono::nanoseconds retention{queue::kDefaultJobRetention};
  std::shared_ptr<metrics::JobMetrics> metrics{};  // none: nothing is counted
};

// Builds the queue with jobs running under `root` (its cancellation stops
// the queue; call Shutdown on the result to wait for running jobs), capping
// each user's unfinished generation jobs, and registers the handlers that
// `deps` allows (see jobs::Handlers).
std::shared_ptr<queue::MemoryQueue> SetupStandaloneQueue(const Context& root, const jobs::Dependencies& deps,
                                                         const StandaloneQueueOptions& options);

}  // namespace korvane::cmd
