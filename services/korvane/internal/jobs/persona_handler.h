// The in-process handler of "persona_generate" jobs: runs the whole persona
// pipeline for the seed in the payload (userID, description, gender, name)
// and reports every step to the job's user as live events:
//
//   persona_spec_started, persona_spec_complete {personaId},
//   persona_image_started {position}, persona_image_progress {position, url}
//   (20 times), persona_image_complete {personaId},
//   persona_video_started {motionType}, persona_video_complete {motionType, url}
//   or persona_video_failed {motionType} (4 times),
//   persona_failed when the persona spec or an image fails (the job fails).
//
// The results are the stored files and the events; no persona record is
// written. Each job gets its own generator, so anchors are never shared.
// Files the provider names only by URL are fetched through `download_guard`.
#pragma once

#include <memory>

#include "pkg/httpclient/outbound_guard.h"
#include "pkg/logging/logger.h"
#include "pkg/mediagen/manager.h"
#include "pkg/queue/queue.h"
#include "pkg/realtime/publisher.h"
#include "pkg/storage/store.h"
#include "pkg/textgen/manager.h"

namespace korvane::personagen {

queue::Handler QueueHandler(std::shared_ptr<realtime::EventPublisher> publisher, logging::Logger logger,
                            std::shared_ptr<const textgen::Manager> text,
                            std::shared_ptr<const mediagen::Manager> media, std::shared_ptr<storage::Store> store,
                            std::shared_ptr<const httpclient::OutboundGuard> download_guard = nullptr);

}  // namespace korvane::personagen
