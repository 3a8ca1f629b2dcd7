// The authenticated caller and the raw bearer token in the request context.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "pkg/auth/user.h"
#include "pkg/context/context.h"
#include "pkg/errors/error.h"

namespace korvane::auth {

Context SetUser(const Context& ctx, User user);
Context SetToken(const Context& ctx, std::string token);

// The caller, or null when the context carries none.
const User* GetUser(const Context& ctx);
// The caller, or the error "auth: user not found in context".
Result<User> GetUserOrError(const Context& ctx);
// The raw token, or null.
const std::string* GetToken(const Context& ctx);

// The end of the caller's session, put there by the session check; null for
// a token without a session id or before the check.
Context SetSessionExpiry(const Context& ctx, std::chrono::system_clock::time_point expires_at);
const std::chrono::system_clock::time_point* GetSessionExpiry(const Context& ctx);

}  // namespace korvane::auth
