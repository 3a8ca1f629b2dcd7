/*
 * Builds the queue with its limits first, then registers one handler for each entry that
 * jobs::Handlers returns for the dependencies, so the queue is handed back with its job types
 * already in place.
 */
#include "services/korvane/cmd/server/queue_setup.h"

#include "services/korvane/internal/jobs/payloads.h"
#include "services/korvane/internal/jobs/registry.h"

namespace korvane::cmd {

std::shared_ptr<queue::MemoryQueue> SetupStandaloneQueue(const Context& root, const jobs::Dependencies& deps,
                                                         const StandaloneQueueOptions& options) {
  auto job_queue = std::make_shared<queue::MemoryQueue>(root, deps.logger,
                                                        queue::MemoryQueueOptions{.max_running = options.max_running,
                                                                                  .unfinished_cap = jobs::UnfinishedCap(),
                                                                                  .retention = options.retention,
                                                                                  .metrics = options.metrics});
  // Each handler is moved into the queue, so the map's entries must not be used after this loop.
  for (auto& [type, handler] : jobs::Handlers(deps)) job_queue->RegisterHandler(type, std::move(handler));
  return job_queue;
}

}  // namespace korvane::cmd
