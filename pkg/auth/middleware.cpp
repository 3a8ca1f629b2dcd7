/*
 * Wraps handlers so that a request is first tied to a caller and then to a live session. The
 * bearer wrapper writes the user and raw token into r.ctx, and the session wrapper reads that user
 * back, so it has to run inside the bearer wrapper: without a user it lets the request pass. Each
 * wrapper either calls next or writes an error answer and stops. The settings sit behind a shared
 * pointer to const, so handlers built from one middleware use one copy.
 */
#include "pkg/auth/middleware.h"

#include <utility>

#include "pkg/auth/context.h"
#include "pkg/auth/errors.h"
#include "pkg/httperror/http_error.h"
#include "pkg/httpresponse/writer.h"
#include "pkg/strings/strings.h"

namespace korvane::auth {

// Splits at the first blank only: two blanks after the scheme leave a token that starts with a
// blank, and "Bearer " gives an empty one, which sends Middleware on to the API key.
std::string ExtractBearerToken(const http::Request& r) {
  std::string_view header = r.Header("Authorization");
  size_t blank = header.find(' ');
  if (blank == std::string_view::npos) return {};
  if (!strings::EqualFold(header.substr(0, blank), "bearer")) return {};
  return std::string(header.substr(blank + 1));
}

std::string ExtractAPIKey(const http::Request& r) { return std::string(r.Header("X-API-Key")); }

http::Middleware Middleware(MiddlewareConfig config) {
  auto shared = std::make_shared<const MiddlewareConfig>(std::move(config));
  return [shared](http::Handler next) -> http::Handler {
    return [shared, next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
      const MiddlewareConfig& cfg = *shared;
      for (const auto& prefix : cfg.skip_paths) {
        if (r.path.starts_with(prefix)) return next(w, r);
      }
      std::string token;
      if (cfg.token_extractor) {
        token = cfg.token_extractor(r);
      } else {
        token = ExtractBearerToken(r);
        if (token.empty()) token = ExtractAPIKey(r);
      }
      if (token.empty()) {
        if (cfg.optional) return next(w, r);
        return httpresponse::Unauthorized(w, r, "authentication required");
      }
      auto user = cfg.validator->Validate(r.ctx, token);
      // Only an expiry failure gets a second try; another error stays in user and is handled
      // below.
      if (!user && cfg.allow_expired && errors::Is(user.error(), ErrExpiredToken)) {
        user = cfg.validator->ValidateAllowExpired(r.ctx, token);
      }
      if (!user) {
        if (cfg.optional) return next(w, r);
        return httpresponse::Unauthorized(w, r, "invalid credentials");
      }
      r.ctx = SetToken(SetUser(r.ctx, std::move(*user)), std::move(token));
      next(w, r);
    };
  };
}

http::Middleware SessionCheck(SessionChecker checker) {
  auto shared = std::make_shared<const SessionChecker>(std::move(checker));
  return [shared](http::Handler next) -> http::Handler {
    return [shared, next = std::move(next)](http::ResponseWriter& w, http::Request& r) {
      const User* user = GetUser(r.ctx);
      std::string_view sid = user == nullptr ? std::string_view() : std::string_view(user->session_id);
      if (sid.empty()) return next(w, r);
      auto active = (*shared)(r.ctx, user->id, sid);
      if (!active) {
        // The store failed, which says nothing about the session: answering
        // 401 would sign the client out over a database outage.
        if (const httperror::HTTPError* answer = httperror::AnswerFor(active.error())) {
          return httpresponse::WriteError(w, r, answer->status(), answer->code(), answer->message());
        }
        return httpresponse::WriteError(w, r, http::status::kInternalServerError, httperror::code::kInternal,
                                        "internal error");
      }
      // The outer result told whether the check worked; the inner optional tells whether the
      // session lives, and **active is its end.
      if (!*active) return httpresponse::Unauthorized(w, r, "session has been revoked");
      r.ctx = SetSessionExpiry(r.ctx, **active);
      next(w, r);
    };
  };
}

}  // namespace korvane::auth
