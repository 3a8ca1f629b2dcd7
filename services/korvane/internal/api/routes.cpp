#include "services/korvane/internal/api/routes.h"

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "pkg/app/app.h"
#include "pkg/auth/jwt.h"
#include "pkg/auth/context.h"
#include "pkg/auth/middleware.h"
#include "pkg/email/dev_handler.h"
#include "pkg/httprouter/router.h"
#include "pkg/middleware/client_address.h"
#include "pkg/middleware/rate_limit.h"
#include "pkg/realtime/sse_handler.h"
#include "pkg/storage/memory_store.h"
#include "services/korvane/internal/api/endpoint.h"
#include "services/korvane/internal/api/handlers/album_handler.h"
#include "services/korvane/internal/api/handlers/auth_handler.h"
#include "services/korvane/internal/api/handlers/chat_handler.h"
#include "services/korvane/internal/api/handlers/event_ticket_handler.h"
#include "services/korvane/internal/api/handlers/example_handler.h"
#include "services/korvane/internal/api/handlers/generate_handler.h"
#include "services/korvane/internal/api/handlers/health.h"
#include "services/korvane/internal/api/handlers/media_handler.h"
#include "services/korvane/internal/api/handlers/persona_handler.h"
#include "pkg/openapi/publish.h"
#include "pkg/openapi/reference_page.h"
#include "services/korvane/internal/api/openapi/full_spec.h"
#include "services/korvane/internal/api/openapi/service_spec.h"

namespace korvane::api {
namespace {

using handlers::Album;
using handlers::Auth;
using handlers::Chat;
using handlers::Example;
using handlers::Generate;
using handlers::Media;
using handlers::Persona;
using std::chrono::seconds;

// The names of the required dependencies that are missing.
std::vector<std::string> Missing(const Dependencies& deps) {
  std::vector<std::string> missing;
  auto require = [&](bool present, const char* name) {
    if (!present) missing.emplace_back(name);
  };
  require(deps.example_service != nullptr, "example_service");
  require(deps.auth_service != nullptr, "auth_service");
  require(deps.album_service != nullptr, "album_service");
  require(deps.persona_service != nullptr, "persona_service");
  require(deps.store != nullptr, "store");
  require(deps.media_repo != nullptr, "media_repo");
  require(deps.hub != nullptr, "hub");
  require(deps.producer != nullptr, "producer");
  require(deps.job_reader != nullptr, "job_reader");
  require(deps.publisher != nullptr, "publisher");
  require(deps.email_renderer != nullptr, "email_renderer");
  require(deps.stream_tickets != nullptr, "stream_tickets");
  require(!deps.settings.jwt_secret.empty(), "settings.jwt_secret");
  return missing;
}

}  // namespace

Error RegisterRoutes(app::App& server, const Dependencies& deps) {
  if (std::vector<std::string> missing = Missing(deps); !missing.empty()) {
    return errors::Newf("route table: missing {}", fmt::join(missing, ", "));
  }
  const logging::Logger& logger = server.logger();
  const RouteSettings& settings = deps.settings;

  // Whose forwarding headers count.
  auto addresses = settings.trusted_proxies
                       ? std::make_shared<const middleware::ClientAddresses>(*settings.trusted_proxies)
                       : std::make_shared<const middleware::ClientAddresses>();

  auto health = std::make_shared<const handlers::Health>(logger);
  auto auth = std::make_shared<const Auth>(deps.auth_service, logger, addresses);
  auto examples = std::make_shared<const Example>(deps.example_service, logger);
  auto generate = std::make_shared<const Generate>(deps.producer, deps.job_reader, logger);
  auto chat = std::make_shared<const Chat>(deps.producer, deps.publisher, logger);
  auto media = std::make_shared<const Media>(deps.store, deps.media_repo, logger);
  auto albums = std::make_shared<const Album>(deps.album_service, logger);
  auto personas = std::make_shared<const Persona>(deps.persona_service, logger);
  auto events = std::make_shared<const realtime::SSEHandler>(deps.hub, logger);
  auto tickets = std::make_shared<const handlers::EventTickets>(deps.stream_tickets, logger);

  // Routes run on the handler pool unless marked here to run on the I/O
  // thread, which only suits answers that never block.
  auto on_io_thread_if = [&](bool never_blocks, std::string method, std::string_view path) {
    if (never_blocks) server.RunInline(std::move(method), std::string(kAPIPrefix) + std::string(path));
  };

  server.EnableDocs(openapi::BuildSpec());
  // The complete description, and the same drawn as a page for people.
  auto full_spec = std::make_shared<const ::korvane::openapi::OpenAPISpec>(openapi::BuildFullSpec());
  Result<std::string> full_text = full_spec->JSON();
  if (!full_text) return errors::Wrap("route table: the API description: {}", full_text.error());
  auto reference = std::make_shared<const std::string>(
      ::korvane::openapi::ReferencePage(nlohmann::json::parse(*full_text)));
  server.router().Get("/reference", ::korvane::openapi::ReferencePageHandler(reference));

  if (settings.development) {
    auto previews = std::make_shared<const email::DevHandler>(deps.email_renderer);
    server.router().Get("/dev/emails", [previews](http::ResponseWriter& w, http::Request& r) { previews->List(w, r); });
    server.router().Get("/dev/emails/{purpose}",
                        [previews](http::ResponseWriter& w, http::Request& r) { previews->Preview(w, r); });
  }

  if (deps.serve_storage) {
    // The memory and disk stores serve their own objects. Signed uploads
    // carry their own, larger body bound; the store decides from the head
    // whether a body is worth reading at all.
    server.router().HandleAll("/storage/*", deps.serve_storage);
    server.SetBodyLimit("/storage/", storage::kMaxPutBytes, "PUT", std::string(storage::kFileTooLargeText));
    if (deps.storage_reads_body) server.SetBodyGate("/storage/", deps.storage_reads_body);
  }

  // Tokens are checked with the shared secret only; the audience is not checked.
  std::shared_ptr<const auth::Validator> validator =
      auth::NewJWTValidator({.secret = settings.jwt_secret, .issuer = std::string(service::kTokenIssuer)});
  auto bearer = auth::Middleware({.validator = validator});
  auto bearer_expired_ok = auth::Middleware({.validator = validator, .allow_expired = true});
  auto session_check = auth::SessionCheck(
      [service = deps.auth_service](const Context& ctx, std::string_view uid, std::string_view sid) {
        return service->CheckSession(ctx, domain::UserID(uid), domain::SessionID(sid));
      });

  // Both limiters count per client address across all routes of their group.
  const auto by_address = [addresses](const http::Request& r) { return addresses->LimitKeyOf(r); };
  const middleware::RateLimitConfig attempts{.requests = 20, .window = seconds(60), .now = nullptr, .key = by_address};
  const middleware::RateLimitConfig codes{.requests = 5, .window = seconds(60), .now = nullptr, .key = by_address};
  auto attempts_limit = middleware::RateLimit(attempts);
  auto codes_limit = middleware::RateLimit(codes);
  // The address verification and password change routes also count per
  // signed-in caller, so that a caller who changes address gets no fresh
  // allowance.
  auto by_caller = [by_address](const http::Request& r) {
    const auth::User* caller = auth::GetUser(r.ctx);
    return caller != nullptr ? caller->id : by_address(r);
  };
  middleware::RateLimitConfig caller_attempts = attempts;
  middleware::RateLimitConfig caller_codes = codes;
  caller_attempts.key = by_caller;
  caller_codes.key = by_caller;
  auto caller_attempts_limit = middleware::RateLimit(caller_attempts);
  auto caller_codes_limit = middleware::RateLimit(caller_codes);
  // The routes that cost provider money (generation, chat, personas, album
  // images) are counted per signed-in user, all of them together.
  auto per_user = middleware::RateLimit({.requests = settings.generation_rate_limit,
                                         .window = seconds(60),
                                         .now = nullptr,
                                         .key = [](const http::Request& r) {
                                           const auth::User* user = auth::GetUser(r.ctx);
                                           return user != nullptr ? user->id : std::string();
                                         }});
  // Stream tickets have a count of their own per signed-in user: a client
  // asks for one per stream it opens, reconnections included.
  auto tickets_per_user = middleware::RateLimit({.requests = handlers::kStreamTicketsPerMinute,
                                                 .window = seconds(60),
                                                 .now = nullptr,
                                                 .key = [](const http::Request& r) {
                                                   const auth::User* user = auth::GetUser(r.ctx);
                                                   return user != nullptr ? user->id : std::string();
                                                 }});

  server.router().Route(kAPIPrefix, [&](httprouter::Router& api) {
    api.Get("/health", [health](http::ResponseWriter& w, http::Request& r) { health->Check(w, r); });
    api.Get("/openapi.json", ::korvane::openapi::SpecHandler(full_spec));

    // Sign-in attempts.
    api.Group([&](httprouter::Router& g) {
      g.Use(attempts_limit);
      g.Post("/auth/login", Endpoint(auth, &Auth::Login));
      g.Post("/auth/register", Endpoint(auth, &Auth::Register));
      g.Post("/auth/otp/verify", Endpoint(auth, &Auth::VerifyOTP));
      g.Post("/auth/magic-link/verify", Endpoint(auth, &Auth::VerifyMagicLink));
      g.Post("/auth/reset-password", Endpoint(auth, &Auth::ResetPassword));
    });

    // Code sending.
    api.Group([&](httprouter::Router& g) {
      g.Use(codes_limit);
      g.Post("/auth/otp/send", Endpoint(auth, &Auth::SendOTP));
      g.Post("/auth/magic-link", Endpoint(auth, &Auth::SendMagicLink));
      g.Post("/auth/forgot-password", Endpoint(auth, &Auth::ForgotPassword));
    });

    // Token refresh: an expired token is accepted, and there is no session
    // check here (the service checks the session itself).
    api.Group([&](httprouter::Router& g) {
      g.Use(bearer_expired_ok);
      g.Post("/auth/refresh", Endpoint(auth, &Auth::RefreshToken));
    });

    // The account.
    api.Group([&](httprouter::Router& g) {
      g.Use(bearer);
      g.Use(session_check);
      g.Get("/auth/me", Endpoint(auth, &Auth::Me));
      on_io_thread_if(settings.accounts_in_memory, "GET", "/auth/me");
      g.Put("/auth/me", Endpoint(auth, &Auth::UpdateMe));
      // A guess at the current password, like a sign-in attempt: counted
      // per client address and per signed-in caller.
      g.Group([&](httprouter::Router& changes) {
        changes.Use(attempts_limit);
        changes.Use(caller_attempts_limit);
        changes.Post("/auth/change-password", Endpoint(auth, &Auth::ChangePassword));
      });
      g.Post("/auth/logout", Endpoint(auth, &Auth::Logout));
      g.Group([&](httprouter::Router& sends) {
        sends.Use(codes_limit);
        sends.Use(caller_codes_limit);
        sends.Post("/auth/verify-email/send", Endpoint(auth, &Auth::SendVerifyEmail));
      });
      g.Group([&](httprouter::Router& checks) {
        checks.Use(attempts_limit);
        checks.Use(caller_attempts_limit);
        checks.Post("/auth/verify-email", Endpoint(auth, &Auth::VerifyEmail));
      });
      g.Get("/auth/sessions", Endpoint(auth, &Auth::ListSessions));
      on_io_thread_if(settings.accounts_in_memory, "GET", "/auth/sessions");
      g.Delete("/auth/sessions", Endpoint(auth, &Auth::RevokeAllSessions));
      g.Delete("/auth/sessions/{id}", Endpoint(auth, &Auth::RevokeSession));
    });

    // The event stream: any method on "/events", for the caller's own user
    // channel and named channels. A browser's EventSource, which cannot send
    // the bearer header, brings a stream ticket instead; either way the
    // session must be live, and the stream belongs to it.
    api.Group([&](httprouter::Router& g) {
      g.Use(tickets->TicketOrBearer(bearer));
      g.Use(session_check);
      g.HandleAll("/events", [events](http::ResponseWriter& w, http::Request& r) { events->ServeHTTP(w, r); });
    });
    api.Group([&](httprouter::Router& g) {
      g.Use(bearer);
      g.Use(session_check);
      g.Post("/events/ticket", tickets_per_user(Endpoint(tickets, &handlers::EventTickets::Issue)));
    });

    // Example reads are public.
    api.Get("/examples", Endpoint(examples, &Example::List));
    api.Get("/examples/{id}", Endpoint(examples, &Example::Get));

    // Example writes need a token when AUTH_ENABLED, but no live session.
    api.Group([&](httprouter::Router& g) {
      if (settings.auth_enabled) g.Use(bearer);
      g.Post("/examples", Endpoint(examples, &Example::Create));
      g.Put("/examples/{id}", Endpoint(examples, &Example::Update));
      g.Delete("/examples/{id}", Endpoint(examples, &Example::Delete));
    });

    // The application: chat, generation, the media library, albums and
    // personas, all behind a token and a live session.
    api.Group([&](httprouter::Router& g) {
      g.Use(bearer);
      g.Use(session_check);
      g.Post("/chat/messages", per_user(Endpoint(chat, &Chat::SendMessage)));
      g.Post("/generate/image", per_user(Endpoint(generate, &Generate::GenerateImage)));
      g.Post("/generate/video", per_user(Endpoint(generate, &Generate::GenerateVideo)));
      g.Post("/generate/text", per_user(Endpoint(generate, &Generate::GenerateText)));
      // Reading a job's status costs nothing and clients poll it.
      g.Get("/generate/jobs/{id}", Endpoint(generate, &Generate::GetJobStatus));
      g.Route("/media", [&](httprouter::Router& m) {
        m.Post("/upload/init", Endpoint(media, &Media::InitUpload));
        m.Post("/upload/complete", Endpoint(media, &Media::CompleteUpload));
        m.Get("/", Endpoint(media, &Media::List));
        m.Get("/{id}", Endpoint(media, &Media::GetOne));
        m.Get("/{id}/url", Endpoint(media, &Media::RefreshURL));
        m.Delete("/{id}", Endpoint(media, &Media::Delete));
      });
      g.Get("/albums", Endpoint(albums, &Album::List));
      g.Post("/albums", Endpoint(albums, &Album::Create));
      g.Get("/albums/{id}", Endpoint(albums, &Album::Get));
      g.Delete("/albums/{id}", Endpoint(albums, &Album::Delete));
      g.Post("/albums/{id}/anchor", per_user(Endpoint(albums, &Album::GenerateAnchor)));
      g.Post("/albums/{id}/shots", per_user(Endpoint(albums, &Album::GenerateAllShots)));
      g.Post("/albums/{id}/shots/{index}", per_user(Endpoint(albums, &Album::GenerateShot)));
      g.Delete("/albums/{id}/shots/{index}", Endpoint(albums, &Album::ResetShot));
      g.Post("/personas", per_user(Endpoint(personas, &Persona::Create)));
      g.Get("/personas", Endpoint(personas, &Persona::List));
      g.Get("/personas/{id}", Endpoint(personas, &Persona::Get));
    });
  });
  return Error();
}

}  // namespace korvane::api
