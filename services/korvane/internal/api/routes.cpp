#include "services/korvane/internal/api/routes.h"

#include <chrono>
#include <utility>

#include "pkg/app/app.h"
#include "pkg/app/handler.h"
#include "pkg/auth/context.h"
#include "pkg/auth/jwt.h"
#include "pkg/auth/middleware.h"
#include "pkg/email/dev_handler.h"
#include "pkg/middleware/client_address.h"
#include "pkg/middleware/rate_limit.h"
#include "pkg/realtime/sse_handler.h"
#include "pkg/httprouter/router.h"
#include "services/korvane/internal/config/config.h"
#include "services/korvane/internal/api/handlers/album_handler.h"
#include "services/korvane/internal/api/handlers/auth_handler.h"
#include "services/korvane/internal/api/handlers/chat_handler.h"
#include "services/korvane/internal/api/handlers/example_handler.h"
#include "services/korvane/internal/api/handlers/generate_handler.h"
#include "services/korvane/internal/api/handlers/health.h"
#include "services/korvane/internal/api/handlers/media_handler.h"
#include "services/korvane/internal/api/handlers/persona_handler.h"
#include "services/korvane/internal/api/openapi/service_spec.h"

namespace korvane::api {
namespace {

using handlers::Auth;
using std::chrono::seconds;

// Adapts a member of a handler object to a route handler.
template <class H>
http::Handler Endpoint(std::shared_ptr<const H> handler, Error (H::*method)(http::ResponseWriter&, http::Request&) const) {
  return app::Wrap([handler = std::move(handler), method](http::ResponseWriter& w, http::Request& r) {
    return ((*handler).*method)(w, r);
  });
}

}  // namespace

void RegisterRoutes(app::App& server, const Dependencies& deps) {
  const logging::Logger& logger = server.logger();
  svcconfig::Config config = svcconfig::Load();

  auto health = std::make_shared<const handlers::Health>(logger);
  std::shared_ptr<const Auth> auth;
  if (deps.auth_service) auth = std::make_shared<const Auth>(deps.auth_service, logger);
  std::shared_ptr<const handlers::Example> examples;
  if (deps.example_service) examples = std::make_shared<const handlers::Example>(deps.example_service, logger);
  std::shared_ptr<const handlers::Generate> generate;
  if (deps.producer && deps.job_reader) {
    generate = std::make_shared<const handlers::Generate>(deps.producer, deps.job_reader, logger);
  }
  std::shared_ptr<const handlers::Album> albums;
  if (deps.album_service) albums = std::make_shared<const handlers::Album>(deps.album_service, logger);
  std::shared_ptr<const handlers::Chat> chat;
  if (deps.producer && deps.publisher) chat = std::make_shared<const handlers::Chat>(deps.producer, deps.publisher, logger);
  std::shared_ptr<const handlers::Persona> personas;
  if (deps.persona_service) personas = std::make_shared<const handlers::Persona>(deps.persona_service, logger);

  server.EnableDocs(openapi::BuildSpec());

  if (config.IsDevelopment() && deps.email_renderer) {
    auto previews = std::make_shared<const email::DevHandler>(deps.email_renderer);
    server.router().Get("/dev/emails", [previews](http::ResponseWriter& w, http::Request& r) { previews->List(w, r); });
    server.router().Get("/dev/emails/{purpose}",
                        [previews](http::ResponseWriter& w, http::Request& r) { previews->Preview(w, r); });
  }

  // Tokens are checked with the shared secret only; the audience is not checked.
  std::shared_ptr<const auth::Validator> validator =
      auth::NewJWTValidator({.secret = config.jwt_secret, .issuer = std::string(service::kTokenIssuer)});
  auto bearer = auth::Middleware({.validator = validator});
  auto bearer_expired_ok = auth::Middleware({.validator = validator, .allow_expired = true});
  auth::SessionChecker checker = [service = deps.auth_service](const Context& ctx, std::string_view uid,
                                                                std::string_view sid) -> Result<bool> {
    if (!service) return Fail(errors::New("no session store"));
    return service->CheckSession(ctx, domain::UserID(uid), domain::SessionID(sid));
  };
  auto session_check = auth::SessionCheck(checker);

  server.router().Route(kAPIPrefix, [&](httprouter::Router& api) {
    api.Get("/health", [health](http::ResponseWriter& w, http::Request& r) { health->Check(w, r); });

    // Both limiters count per client address across all routes of their group.
    middleware::RateLimitConfig attempts;
    attempts.requests = 20;
    attempts.window = seconds(60);
    middleware::RateLimitConfig codes;
    codes.requests = 5;
    codes.window = seconds(60);
    auto attempts_limit = middleware::RateLimit(attempts);
    auto codes_limit = middleware::RateLimit(codes);
    // The address verification routes also count per signed-in caller, so
    // that a caller who changes address gets no fresh allowance.
    auto by_caller = [](const http::Request& r) {
      const auth::User* caller = auth::GetUser(r.ctx);
      return caller != nullptr ? caller->id : middleware::ClientAddress(r);
    };
    attempts.key = by_caller;
    codes.key = by_caller;
    auto caller_attempts_limit = middleware::RateLimit(attempts);
    auto caller_codes_limit = middleware::RateLimit(codes);

    // Sign-in attempts.
    api.Group([&](httprouter::Router& g) {
      g.Use(attempts_limit);
      if (!auth) return;
      g.Post("/auth/login", Endpoint(auth, &Auth::Login));
      g.Post("/auth/register", Endpoint(auth, &Auth::Register));
      g.Post("/auth/otp/verify", Endpoint(auth, &Auth::VerifyOTP));
      g.Post("/auth/magic-link/verify", Endpoint(auth, &Auth::VerifyMagicLink));
      g.Post("/auth/reset-password", Endpoint(auth, &Auth::ResetPassword));
    });

    // Code sending.
    api.Group([&](httprouter::Router& g) {
      g.Use(codes_limit);
      if (!auth) return;
      g.Post("/auth/otp/send", Endpoint(auth, &Auth::SendOTP));
      g.Post("/auth/magic-link", Endpoint(auth, &Auth::SendMagicLink));
      g.Post("/auth/forgot-password", Endpoint(auth, &Auth::ForgotPassword));
    });

    // Token refresh: an expired token is accepted, and there is no session
    // check here (the service checks the session itself).
    api.Group([&](httprouter::Router& g) {
      g.Use(bearer_expired_ok);
      if (!auth) return;
      g.Post("/auth/refresh", Endpoint(auth, &Auth::RefreshToken));
    });

    // The account.
    api.Group([&](httprouter::Router& g) {
      g.Use(bearer);
      g.Use(session_check);
      if (!auth) return;
      g.Get("/auth/me", Endpoint(auth, &Auth::Me));
      g.Put("/auth/me", Endpoint(auth, &Auth::UpdateMe));
      g.Post("/auth/change-password", Endpoint(auth, &Auth::ChangePassword));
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
      g.Delete("/auth/sessions", Endpoint(auth, &Auth::RevokeAllSessions));
      g.Delete("/auth/sessions/{id}", Endpoint(auth, &Auth::RevokeSession));
    });

    // The event stream: any method on "/events", for the caller's own user
    // channel and named channels. Registered here with the event hub.
    api.Group([&](httprouter::Router& g) {
      g.Use(bearer);
      g.Use(session_check);
      if (!deps.hub) return;
      auto events = std::make_shared<const realtime::SSEHandler>(deps.hub, logger);
      g.HandleAll("/events", [events](http::ResponseWriter& w, http::Request& r) { events->ServeHTTP(w, r); });
    });

    // Example reads are public.
    if (examples) {
      api.Get("/examples", Endpoint(examples, &handlers::Example::List));
      api.Get("/examples/{id}", Endpoint(examples, &handlers::Example::Get));
    }

    // Example writes need a token when AUTH_ENABLED, but no live session.
    api.Group([&](httprouter::Router& g) {
      if (config.auth_enabled) g.Use(bearer);
      if (!examples) return;
      g.Post("/examples", Endpoint(examples, &handlers::Example::Create));
      g.Put("/examples/{id}", Endpoint(examples, &handlers::Example::Update));
      g.Delete("/examples/{id}", Endpoint(examples, &handlers::Example::Delete));
    });

    // The application: chat, generation, the media sub-router at "/media",
    // albums and personas, all behind a token and a live session.
    api.Group([&](httprouter::Router& g) {
      g.Use(bearer);
      g.Use(session_check);
      if (chat) g.Post("/chat/messages", Endpoint(chat, &handlers::Chat::SendMessage));
      if (generate) {
        g.Post("/generate/image", Endpoint(generate, &handlers::Generate::GenerateImage));
        g.Post("/generate/video", Endpoint(generate, &handlers::Generate::GenerateVideo));
        g.Post("/generate/text", Endpoint(generate, &handlers::Generate::GenerateText));
        g.Get("/generate/jobs/{id}", Endpoint(generate, &handlers::Generate::GetJobStatus));
      }
      if (deps.store && deps.media_repo) {
        g.Mount("/media", handlers::MediaRoutes(std::make_shared<const handlers::Media>(deps.store, deps.media_repo, logger)));
      }
      if (albums) {
        using handlers::Album;
        g.Get("/albums", Endpoint(albums, &Album::List));
        g.Post("/albums", Endpoint(albums, &Album::Create));
        g.Get("/albums/{id}", Endpoint(albums, &Album::Get));
        g.Delete("/albums/{id}", Endpoint(albums, &Album::Delete));
        g.Post("/albums/{id}/anchor", Endpoint(albums, &Album::GenerateAnchor));
        g.Post("/albums/{id}/shots", Endpoint(albums, &Album::GenerateAllShots));
        g.Post("/albums/{id}/shots/{index}", Endpoint(albums, &Album::GenerateShot));
        g.Delete("/albums/{id}/shots/{index}", Endpoint(albums, &Album::ResetShot));
      }
      if (personas) {
        g.Post("/personas", Endpoint(personas, &handlers::Persona::Create));
        g.Get("/personas", Endpoint(personas, &handlers::Persona::List));
        g.Get("/personas/{id}", Endpoint(personas, &handlers::Persona::Get));
      }
    });
  });
}

}  // namespace korvane::api
