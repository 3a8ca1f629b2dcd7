// Dependencies: what the job handlers are built from, one record for every
// builder in this folder, filled once by the assembly for the in-memory
// queue of standalone mode and for the worker of database mode. A builder
// uses the members it needs; the registry leaves a job type out when one of
// them is missing.
#pragma once

#include <memory>

#include "pkg/album/updater.h"
#include "pkg/httpclient/outbound_guard.h"
#include "pkg/logging/logger.h"
#include "pkg/mediagen/manager.h"
#include "pkg/realtime/publisher.h"
#include "pkg/storage/store.h"
#include "pkg/textgen/manager.h"
#include "services/korvane/internal/port/persona_repository.h"

namespace korvane::jobs {

struct Dependencies {
  // Where generated files go; may be null for the generation jobs (results
  // are then the provider's URLs or inline bytes).
  std::shared_ptr<storage::Store> store{};
  // Where the live events go.
  std::shared_ptr<realtime::EventPublisher> publisher{};
  logging::Logger logger{};
  // Image, video and album jobs; with `text`, the persona jobs.
  std::shared_ptr<const mediagen::Manager> media{};
  // Text jobs and chat answers.
  std::shared_ptr<const textgen::Manager> text{};
  // Where "generate_spec" writes the personas it makes.
  std::shared_ptr<port::PersonaRepository> personas{};
  // Where the album jobs record their results.
  std::shared_ptr<album::AlbumUpdater> albums{};
  // Guards downloads of URLs that come from a provider's answer or a stored
  // record (video results, persona files, album anchors); null downloads
  // unguarded.
  std::shared_ptr<const httpclient::OutboundGuard> download_guard{};
};

}  // namespace korvane::jobs
