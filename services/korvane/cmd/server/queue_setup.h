// The job queue of standalone mode: the in-memory queue, the AI managers
// built from the provider settings, and the in-process handler of each job
// type whose manager exists. A type without handler is refused at enqueue.
#pragma once

#include <cstddef>
#include <memory>

#include "pkg/context/context.h"
#include "pkg/logging/logger.h"
#include "pkg/queue/memory_queue.h"
#include "pkg/realtime/publisher.h"
#include "pkg/storage/store.h"
#include "services/korvane/internal/aisetup/aisetup.h"

namespace korvane::cmd {

struct StandaloneQueueOptions {
  aisetup::ProviderSettings providers{};
  size_t max_running = queue::kDefaultMaxRunning;
};

// Builds the queue with jobs running under `root` (its cancellation stops
// the queue; call Shutdown on the result to wait for running jobs), then the
// media manager (image and video jobs) and the text manager (text jobs and
// chat answers).
std::shared_ptr<queue::MemoryQueue> SetupStandaloneQueue(const Context& root, std::shared_ptr<storage::Store> store,
                                                         std::shared_ptr<realtime::EventPublisher> publisher,
                                                         const logging::Logger& logger,
                                                         const StandaloneQueueOptions& options);

}  // namespace korvane::cmd
