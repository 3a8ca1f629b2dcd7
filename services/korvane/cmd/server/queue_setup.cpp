#include "services/korvane/cmd/server/queue_setup.h"

#include "services/korvane/cmd/server/job_handlers.h"

namespace korvane::cmd {

std::shared_ptr<queue::MemoryQueue> SetupStandaloneQueue(const Context& root, std::shared_ptr<storage::Store> store,
                                                         std::shared_ptr<realtime::EventPublisher> publisher,
                                                         const logging::Logger& logger,
                                                         const StandaloneQueueOptions& options) {
  auto jobs = std::make_shared<queue::MemoryQueue>(
      root, logger, queue::MemoryQueueOptions{.max_running = options.max_running, .retention = options.retention});
  for (auto& [type, handler] :
       JobHandlers({.store = std::move(store),
                    .publisher = std::move(publisher),
                    .logger = logger,
                    .media = aisetup::SetupMediaManager(root, options.providers, logger, options.download_guard),
                    .text = aisetup::SetupTextManager(root, options.providers, logger),
                    .personas = options.personas,
                    .albums = options.albums,
                    .download_guard = options.download_guard})) {
    jobs->RegisterHandler(type, std::move(handler));
  }
  return jobs;
}

}  // namespace korvane::cmd
