/*
 * Keeps the caller, the raw token and the session expiry in a request context and reads them back
 * by key. The setters return the context that carries the new value, so that result must be passed
 * on for the getters to find it.
 */
#include "pkg/auth/context.h"

#include <utility>

namespace korvane::auth {
namespace {

const ContextKey<User> kUserKey{"auth_user"};
const ContextKey<std::string> kTokenKey{"auth_token"};
const ContextKey<std::chrono::system_clock::time_point> kSessionExpiryKey{"auth_session_expiry"};

}  // namespace

Context SetUser(const Context& ctx, User user) { return ctx.WithValue(kUserKey, std::move(user)); }
Context SetToken(const Context& ctx, std::string token) { return ctx.WithValue(kTokenKey, std::move(token)); }

const User* GetUser(const Context& ctx) { return ctx.Value(kUserKey); }

Result<User> GetUserOrError(const Context& ctx) {
  // Copies the user out, whereas GetUser hands back a pointer.
  if (const User* user = GetUser(ctx)) return *user;
  return Fail(errors::New("auth: user not found in context"));
}

const std::string* GetToken(const Context& ctx) { return ctx.Value(kTokenKey); }

Context SetSessionExpiry(const Context& ctx, std::chrono::system_clock::time_point expires_at) {
  return ctx.WithValue(kSessionExpiryKey, expires_at);
}

const std::chrono::system_clock::time_point* GetSessionExpiry(const Context& ctx) {
  return ctx.Value(kSessionExpiryKey);
}

}  // namespace korvane::auth
