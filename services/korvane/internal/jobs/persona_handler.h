// The handler of "persona_generate" jobs (uses publisher, logger, text,
// media, store, download_guard): runs the whole persona pipeline for the
// seed in the payload (userID, description, gender, name) and reports every
// step to the job's user as live events:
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

#include "pkg/queue/queue.h"
#include "services/korvane/internal/jobs/dependencies.h"

namespace korvane::jobs {

queue::Handler PersonaHandler(const Dependencies& deps);

}  // namespace korvane::jobs
