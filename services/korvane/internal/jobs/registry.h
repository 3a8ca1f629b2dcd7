// The handler of every job type, built once from the AI managers and the
// stores, for both places that run jobs: the in-memory queue of standalone
// mode and the worker process of database mode. A type is left out when a
// manager or a repository it needs is missing.
#pragma once

#include <memory>

#include "pkg/album/updater.h"
#include "pkg/httpclient/outbound_guard.h"
#include "pkg/logging/logger.h"
#include "pkg/mediagen/manager.h"
#include "pkg/queue/queue.h"
#include "pkg/realtime/publisher.h"
#include "pkg/storage/store.h"
#include "pkg/textgen/manager.h"
#include "services/korvane/internal/port/persona_repository.h"

namespace korvane::cmd {

struct JobHandlerDeps {
  std::shared_ptr<storage::Store> store;
  std::shared_ptr<realtime::EventPublisher> publisher;
  logging::Logger logger;
  // Image, video and album jobs; with `text`, the persona jobs.
  std::shared_ptr<const mediagen::Manager> media;
  // Text jobs and chat answers.
  std::shared_ptr<const textgen::Manager> text;
  // Where "generate_spec" writes the personas it makes.
  std::shared_ptr<port::PersonaRepository> personas;
  // Where the album jobs record their results.
  std::shared_ptr<album::AlbumUpdater> albums;
  // Guards downloads of URLs that come from a provider's answer or a stored
  // record (video results, album anchors).
  std::shared_ptr<const httpclient::OutboundGuard> download_guard;
};

queue::HandlerMap JobHandlers(const JobHandlerDeps& deps);

}  // namespace korvane::cmd
