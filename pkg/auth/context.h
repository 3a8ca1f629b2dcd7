// The authenticated caller and the raw bearer token in the request context.
#pragma once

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

}  // namespace korvane::auth
