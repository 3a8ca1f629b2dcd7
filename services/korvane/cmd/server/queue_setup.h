// The job queue of standalone mode: the in-memory queue, the AI managers
// built from the provider settings, and the in-process handler of each job
// type whose manager exists. A type without handler is refused at enqueue.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

#include "pkg/album/updater.h"
#include "pkg/context/context.h"
#include "pkg/httpclient/outbound_guard.h"
#include "pkg/logging/logger.h"
#include "pkg/queue/memory_queue.h"
#include "pkg/realtime/publisher.h"
#include "pkg/storage/store.h"
#include "services/korvane/internal/aisetup/aisetup.h"
#include "services/korvane/internal/port/persona_repository.h"

namespace korvane::cmd {

struct StandaloneQueueOptions {
  aisetup::ProviderSettings providers{};
  size_t max_running = queue::kDefaultMaxRunning;
  // Where "generate_spec" jobs write the personas they make; without it the
  // job type has no handler.
  std::shared_ptr<port::PersonaRepository> personas{};
  // Where the album jobs record their results; without it the album job
  // types have no handler.
  std::shared_ptr<album::AlbumUpdater> albums{};
  std::chrono::nanoseconds retention{queue::kDefaultJobRetention};
  // Guards the downloads of URLs that providers return.
  std::shared_ptr<const httpclient::OutboundGuard> download_guard{};
};

// Builds the queue with jobs running under `root` (its cancellation stops
// the queue; call Shutdown on the result to wait for running jobs), then the
// media manager (image, video and album jobs) and the text manager (text
// jobs and chat answers). With both managers, persona jobs too: "persona_generate"
// (events only) and "generate_spec" (fills the persona record).
std::shared_ptr<queue::MemoryQueue> SetupStandaloneQueue(const Context& root, std::shared_ptr<storage::Store> store,
                                                         std::shared_ptr<realtime::EventPublisher> publisher,
                                                         const logging::Logger& logger,
                                                         const StandaloneQueueOptions& options);

}  // namespace korvane::cmd
