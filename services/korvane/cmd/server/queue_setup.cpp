#include "services/korvane/cmd/server/queue_setup.h"

#include "services/korvane/cmd/server/job_handlers.h"

namespace korvane::cmd {

std::shared_ptr<queue::MemoryQueue> SetupStandaloneQueue(const Context& root, std::shared_ptr<storage::Store> store,
                                                         std::shared_ptr<realtime::EventPublisher> publisher,
                                                         const logging::Logger& logger,
                                                         const StandaloneQueueOptions& options) {
  auto jobs = std::make_shared<queue::MemoryQueue>(root, logger, queue::MemoryQueueOptions{.max_running = options.max_running});
  for (auto& [type, handler] : JobHandlers({.store = std::move(store),
                                             .publisher = std::move(publisher),
                                             .logger = logger,
                                             .media = aisetup::SetupMediaManager(root, options.providers, logger),
                                             .text = aisetup::SetupTextManager(root, options.providers, logger),
                                             .personas = options.personas,
                                             .albums = options.albums})) {
    jobs->RegisterHandler(type, std::move(handler));
  }
  return jobs;
}

}  // namespace korvane::cmd
