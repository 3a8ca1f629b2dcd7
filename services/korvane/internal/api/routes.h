// The route table: every route of the service with its access rule and its
// execution choice, in one file (routes.cpp). Per group it decides which
// requests need a bearer token, which also need a live session, and which are
// rate limited by client address; each handler method comes through Endpoint
// (endpoint.h), which hands the caller to the handlers behind the token check.
//
// New routes go into routes.cpp and their description into
// openapi/<area>_routes.cpp (a test fails for a route without one); a new
// collaborator of a handler becomes a member of Dependencies, and
// RegisterRoutes refuses to start without it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "pkg/email/renderer.h"
#include "pkg/errors/error.h"
#include "pkg/queue/queue.h"
#include "pkg/realtime/hub.h"
#include "pkg/realtime/publisher.h"
#include "pkg/http/http.h"
#include "pkg/netaddr/address_ranges.h"
#include "pkg/storage/store.h"
#include "services/korvane/internal/config/config.h"
#include "services/korvane/internal/port/media_repository.h"
#include "services/korvane/internal/service/album_service.h"
#include "services/korvane/internal/service/auth_service.h"
#include "services/korvane/internal/service/example_service.h"
#include "services/korvane/internal/service/persona_service.h"
#include "services/korvane/internal/service/stream_tickets.h"

namespace korvane::app {
class App;
}

namespace korvane::api {

inline constexpr std::string_view kAPIPrefix = "/api/korvane";

// The settings the route table reads, taken from the configuration by main.
struct RouteSettings {
  std::string jwt_secret{};   // JWT_SECRET: the key bearer tokens are checked with
  bool auth_enabled = false;  // AUTH_ENABLED: the example writes need a bearer token
  bool development = false;   // APP_ENVIRONMENT is "development": the e-mail previews answer
  // The account repositories live in memory: reading one's own account
  // (token check, session check, user read) never blocks, so those routes
  // run on the I/O thread instead of the handler pool.
  bool accounts_in_memory = false;
  // TRUSTED_PROXIES: whose forwarding headers name the client; nullopt means
  // netaddr::kDefaultTrustedProxies.
  std::optional<netaddr::PrefixSet> trusted_proxies{};
  // GENERATION_RATE_LIMIT: generation requests and chat posts per user and minute.
  int generation_rate_limit = svcconfig::kDefaultGenerationRateLimit;
};

// What the entry point hands to the route table. Every pointer is required
// except serve_storage, which exists only when the service serves its own files.
struct Dependencies {
  std::shared_ptr<const service::ExampleService> example_service{};
  std::shared_ptr<const service::AuthService> auth_service{};
  std::shared_ptr<const service::AlbumService> album_service{};
  std::shared_ptr<const service::PersonaService> persona_service{};
  std::shared_ptr<storage::Store> store{};
  std::shared_ptr<port::MediaRepository> media_repo{};
  std::shared_ptr<realtime::SSEHub> hub{};
  std::shared_ptr<queue::Producer> producer{};            // the job queue
  std::shared_ptr<const queue::JobReader> job_reader{};   // job status
  std::shared_ptr<realtime::EventPublisher> publisher{};  // live events sent by endpoints
  std::shared_ptr<const email::Renderer> email_renderer{};  // the development e-mail previews
  // Single-use tickets that open an event stream without the bearer header.
  std::shared_ptr<const service::StreamTickets> stream_tickets{};
  // Serves the object store's own files under "/storage/*" (the memory and
  // disk stores); empty for a bucket, which serves its own.
  std::function<void(http::ResponseWriter&, http::Request&)> serve_storage{};
  // With serve_storage, the store's pre-body check of "/storage/" requests
  // (see storage::StoreFront::ReadsBody); empty reads every body.
  std::function<bool(const http::Request&)> storage_reads_body{};
  RouteSettings settings{};
};

// Registers every route on the application server: the API under kAPIPrefix,
// the published API description ("/openapi.json", "/docs"), the complete one
// (kAPIPrefix + "/openapi.json") and its reference page ("/reference"), with
// serve_storage "/storage/*", and in development
// (only there) the e-mail previews "/dev/emails" and "/dev/emails/{purpose}",
// which need no sign-in. A missing
// dependency or an empty token secret is an error naming it, and then
// nothing is registered.
Error RegisterRoutes(app::App& app, const Dependencies& deps);

}  // namespace korvane::api
