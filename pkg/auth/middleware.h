// The two request middlewares of protected routes: bearer authentication
// (who is calling) and the session check (is the token's session still live).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/auth/jwt.h"
#include "pkg/errors/error.h"
#include "pkg/http/http.h"

namespace korvane::auth {

// The token of an "Authorization: Bearer <token>" header ("bearer" in any
// letter case); "" when the header is missing or names another scheme.
std::string ExtractBearerToken(const http::Request& r);
// The "X-API-Key" header, treated as a token.
std::string ExtractAPIKey(const http::Request& r);

struct MiddlewareConfig {
  std::shared_ptr<const Validator> validator{};
  // Where the token comes from; unset: the bearer header, else X-API-Key.
  std::function<std::string(const http::Request&)> token_extractor{};
  // Let requests without valid credentials through, unauthenticated.
  bool optional = false;
  // Accept tokens expired within the refresh leeway (Validator::ValidateAllowExpired).
  bool allow_expired = false;
  // Path prefixes that bypass authentication.
  std::vector<std::string> skip_paths{};
};

// Bearer authentication: answers 401 "authentication required" without a
// token and 401 "invalid credentials" for a token that does not validate;
// otherwise puts the caller and the raw token into the request context.
http::Middleware Middleware(MiddlewareConfig config);

// The end of a session that is still active and belongs to the user, or
// nullopt when it is not. A failure means the answer is unknown.
using SessionChecker = std::function<Result<std::optional<std::chrono::system_clock::time_point>>(
    const Context& ctx, std::string_view user_id, std::string_view session_id)>;

// Refuses a caller whose token names a session that is no longer active or
// is another user's, with 401 "session has been revoked". When the checker
// fails the request is answered as a server fault (the HTTP error the
// failure carries, such as 503 for a full connection pool, else 500), never
// as a sign-out. Callers without a session id pass. A caller that passes
// with a session finds the session's end in the context (SessionExpiry).
http::Middleware SessionCheck(SessionChecker checker);

}  // namespace korvane::auth
