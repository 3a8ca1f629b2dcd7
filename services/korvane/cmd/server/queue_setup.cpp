#include "services/korvane/cmd/server/queue_setup.h"

#include "pkg/album/handlers.h"
#include "pkg/generation/handlers.h"
#include "pkg/personagen/queue_handler.h"
#include "services/korvane/internal/service/persona_generation.h"

namespace korvane::cmd {

std::shared_ptr<queue::MemoryQueue> SetupStandaloneQueue(const Context& root, std::shared_ptr<storage::Store> store,
                                                         std::shared_ptr<realtime::EventPublisher> publisher,
                                                         const logging::Logger& logger,
                                                         const StandaloneQueueOptions& options) {
  auto jobs = std::make_shared<queue::MemoryQueue>(root, logger, queue::MemoryQueueOptions{.max_running = options.max_running});
  std::shared_ptr<const mediagen::Manager> media = aisetup::SetupMediaManager(root, options.providers, logger);
  std::shared_ptr<const textgen::Manager> text = aisetup::SetupTextManager(root, options.providers, logger);

  if (media) {
    jobs->RegisterHandler(queue::kTypeGenerateImage, generation::ImageHandler(publisher, media, logger, store));
    jobs->RegisterHandler(queue::kTypeGenerateVideo, generation::VideoHandler(publisher, media, logger, store));
    if (options.albums) {
      jobs->RegisterHandler(queue::kTypeGenerateAnchor,
                            album::AnchorHandler(media, logger, publisher, store, options.albums));
      jobs->RegisterHandler(queue::kTypeGenerateShot, album::ShotHandler(publisher, logger, media, options.albums, store));
    }
  }
  if (text) {
    jobs->RegisterHandler(queue::kTypeGenerateText, generation::TextHandler(publisher, text, logger));
    jobs->RegisterHandler(queue::kTypeAIChatResponse, generation::ChatResponseHandler(text, publisher, logger));
  }
  if (media && text) {
    jobs->RegisterHandler(queue::kTypePersonaGenerate, personagen::QueueHandler(publisher, logger, text, media, store));
    if (options.personas) {
      jobs->RegisterHandler(queue::kTypeGenerateSpec,
                            service::PersonaGenerationHandler(options.personas, publisher, logger, text, media, store));
    }
  }
  return jobs;
}

}  // namespace korvane::cmd
