// The handler of "generate_spec" jobs (uses personas, publisher, logger,
// text, media, store, download_guard): makes the persona a user created. It
// loads the record, runs the whole persona pipeline with the record's id as
// the persona spec's id (files under "personas/<id>/"), and writes every
// step back into the record:
//
//   status "generating" at the start; spec_json once the persona spec
//   exists and again after every image and video; anchor_url and avatar_url
//   (the position-1 image); image_urls in position order; video_urls in plan
//   order; status "complete" at the end, or "failed" when the persona spec or
//   an image fails (failed videos are skipped).
//
// Every write is announced as "persona_updated" on "channel:personas".
// Files the provider names only by URL are fetched through `download_guard`.
#pragma once

#include "pkg/queue/queue.h"
#include "services/korvane/internal/jobs/dependencies.h"

namespace korvane::jobs {

queue::Handler PersonaSpecHandler(const Dependencies& deps);

}  // namespace korvane::jobs
