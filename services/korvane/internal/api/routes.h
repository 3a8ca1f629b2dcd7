// The route table: every endpoint under "/api/korvane" with its access rule.
// Per group it decides which requests need a bearer token, which also need a
// live session, and which are rate limited by client address.
#pragma once

#include <memory>

#include "pkg/email/renderer.h"
#include "pkg/queue/queue.h"
#include "pkg/realtime/hub.h"
#include "pkg/realtime/publisher.h"
#include "pkg/storage/store.h"
#include "services/korvane/internal/port/media_repository.h"
#include "services/korvane/internal/service/album_service.h"
#include "services/korvane/internal/service/auth_service.h"
#include "services/korvane/internal/service/example_service.h"
#include "services/korvane/internal/service/persona_service.h"

namespace korvane::app {
class App;
}

namespace korvane::api {

inline constexpr std::string_view kAPIPrefix = "/api/korvane";

// What the entry point hands to the route table. The services of later
// resources (examples, albums, personas), the job queue and reader, the event
// hub, the object store, the media repository and the e-mail renderer join
// this record as they arrive; a row is registered once its handler exists.
struct Dependencies {
  std::shared_ptr<const service::ExampleService> example_service{};
  std::shared_ptr<const service::AuthService> auth_service{};
  std::shared_ptr<const service::AlbumService> album_service{};
  std::shared_ptr<storage::Store> store{};
  std::shared_ptr<port::MediaRepository> media_repo{};
  std::shared_ptr<realtime::SSEHub> hub{};
  std::shared_ptr<queue::Producer> producer{};             // the job queue
  std::shared_ptr<const queue::JobReader> job_reader{};    // job status
  std::shared_ptr<realtime::EventPublisher> publisher{};   // live events sent by endpoints
  std::shared_ptr<const email::Renderer> email_renderer{};  // the development e-mail previews
  std::shared_ptr<const service::PersonaService> persona_service{};
};

// Registers every route on the application server. Reads the configuration
// afresh (JWT_SECRET, AUTH_ENABLED, the environment). In the development
// environment, and only there, the e-mail previews answer on "/dev/emails"
// and "/dev/emails/{purpose}" without a sign-in.
void RegisterRoutes(app::App& app, const Dependencies& deps);

}  // namespace korvane::api
