/*
 * Builds the map from job type to handler, adding an entry only when the pointers tested for it
 * are set. Each factory gets the whole dependencies record.
 */
#include "services/korvane/internal/jobs/registry.h"

#include "services/korvane/internal/jobs/album_handlers.h"
#include "services/korvane/internal/jobs/generation_handlers.h"
#include "services/korvane/internal/jobs/payloads.h"
#include "services/korvane/internal/jobs/persona_handler.h"
#include "services/korvane/internal/jobs/persona_spec_handler.h"

namespace korvane::jobs {

queue::HandlerMap Handlers(const Dependencies& deps) {
  queue::HandlerMap handlers;
  if (deps.media) {
    handlers.emplace(kTypeGenerateImage, ImageHandler(deps));
    handlers.emplace(kTypeGenerateVideo, VideoHandler(deps));
    // Nested under the media check, so an album repository without a media manager adds neither
    // album handler.
    if (deps.albums) {
      handlers.emplace(kTypeGenerateAnchor, AnchorHandler(deps));
      handlers.emplace(kTypeGenerateShot, ShotHandler(deps));
    }
  }
  if (deps.text) {
    handlers.emplace(kTypeGenerateText, TextHandler(deps));
    handlers.emplace(kTypeAIChatResponse, ChatResponseHandler(deps));
  }
  // With both managers but no persona repository, only kTypePersonaGenerate is added here.
  if (deps.media && deps.text) {
    handlers.emplace(kTypePersonaGenerate, PersonaHandler(deps));
    if (deps.personas) handlers.emplace(kTypeGenerateSpec, PersonaSpecHandler(deps));
  }
  return handlers;
}

}  // namespace korvane::jobs
