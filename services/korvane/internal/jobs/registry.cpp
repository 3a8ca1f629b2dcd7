#include "services/korvane/cmd/server/job_handlers.h"

#include "pkg/album/handlers.h"
#include "pkg/generation/handlers.h"
#include "pkg/personagen/queue_handler.h"
#include "services/korvane/internal/service/persona_generation.h"

namespace korvane::cmd {

queue::HandlerMap JobHandlers(const JobHandlerDeps& deps) {
  const auto& [store, publisher, logger, media, text, personas, albums, download_guard] = deps;
  queue::HandlerMap handlers;
  if (media) {
    handlers.emplace(queue::kTypeGenerateImage, generation::ImageHandler(publisher, media, logger, store));
    handlers.emplace(queue::kTypeGenerateVideo, generation::VideoHandler(publisher, media, logger, store, download_guard));
    if (albums) {
      handlers.emplace(queue::kTypeGenerateAnchor, album::AnchorHandler(media, logger, publisher, store, albums));
      // The anchor's URL is read from the album record: fetched through the guard.
      handlers.emplace(queue::kTypeGenerateShot,
                       album::ShotHandler(publisher, logger, media, albums, store,
                                          {.timeout = album::kAnchorDownloadTimeout, .guard = download_guard}));
    }
  }
  if (text) {
    handlers.emplace(queue::kTypeGenerateText, generation::TextHandler(publisher, text, logger));
    handlers.emplace(queue::kTypeAIChatResponse, generation::ChatResponseHandler(text, publisher, logger));
  }
  if (media && text) {
    handlers.emplace(queue::kTypePersonaGenerate, personagen::QueueHandler(publisher, logger, text, media, store, download_guard));
    if (personas) {
      handlers.emplace(queue::kTypeGenerateSpec,
                       service::PersonaGenerationHandler(personas, publisher, logger, text, media, store, download_guard));
    }
  }
  return handlers;
}

}  // namespace korvane::cmd
