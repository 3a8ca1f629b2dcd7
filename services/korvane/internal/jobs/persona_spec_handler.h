// The in-process handler of "generate_spec" jobs (standalone mode): makes the
// persona a user created. It loads the record, runs the whole persona
// pipeline with the record's id as the persona spec's id (files under
// "personas/<id>/"), and writes every step back into the record:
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

#include <memory>

#include "pkg/httpclient/outbound_guard.h"
#include "pkg/logging/logger.h"
#include "pkg/mediagen/manager.h"
#include "pkg/queue/queue.h"
#include "pkg/realtime/publisher.h"
#include "pkg/storage/store.h"
#include "pkg/textgen/manager.h"
#include "services/korvane/internal/port/persona_repository.h"

namespace korvane::service {

queue::Handler PersonaGenerationHandler(std::shared_ptr<port::PersonaRepository> repo,
                                        std::shared_ptr<realtime::EventPublisher> events, logging::Logger logger,
                                        std::shared_ptr<const textgen::Manager> text,
                                        std::shared_ptr<const mediagen::Manager> media,
                                        std::shared_ptr<storage::Store> store,
                                        std::shared_ptr<const httpclient::OutboundGuard> download_guard = nullptr);

}  // namespace korvane::service
