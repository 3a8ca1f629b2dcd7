/*
 * Answers the account requests: signing in by password, code or link, registering, resetting a
 * password, and managing the profile and sessions. A handler that takes a body binds and validates
 * it first, then calls the shared service and writes the result as JSON or an empty 204. Returning
 * an empty Error means the response has been written; a non-empty one is left for the caller to
 * answer. Most service failures pass through Refuse, but the session list and revocation handlers
 * return theirs directly. Handlers with a caller argument take the user's identity from it, not
 * from the body.
 */
#include "services/korvane/internal/api/handlers/auth_handler.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "pkg/app/bind.h"
#include "pkg/httperror/http_error.h"
#include "pkg/httpresponse/writer.h"
#include "pkg/middleware/rate_limit.h"
#include "pkg/timefmt/timefmt.h"
#include "services/korvane/internal/api/handlers/auth_requests.h"
#include "services/korvane/internal/domain/errors.h"

namespace korvane::api::handlers {

using nlohmann::ordered_json;
using service::LoginOutput;

namespace {

// The public view of a user. Name, avatar and roles are left out when empty, so clients must treat
// them as optional; id, email and emailVerified are present in all cases. ordered_json keeps the
// keys in the order they are added.
ordered_json UserResponse(const domain::User& user) {
  ordered_json out;
  out["id"] = user.id.String();
  out["email"] = user.email;
  if (!user.name.empty()) out["name"] = user.name;
  if (!user.avatar_url.empty()) out["avatarUrl"] = user.avatar_url;
  out["emailVerified"] = user.email_verified;
  if (!user.roles.empty()) out["roles"] = user.roles;
  return out;
}

// The one shape for a started or renewed session, shared by password login, registration, code and
// link verification, and token refresh.
ordered_json LoginResponse(const LoginOutput& out) {
  ordered_json body;
  body["token"] = out.token;
  body["user"] = UserResponse(out.user);
  return body;
}

ordered_json Message(std::string_view text) {
  ordered_json body;
  body["message"] = text;
  return body;
}

std::string UserAgent(const http::Request& r) { return std::string(r.Header("User-Agent")); }

// The answer to a failed account operation. A spent per-address budget gets
// the rate limiters' own 429, so it reads like any other limit; everything
// else goes through MapAuthError.
Error Refuse(http::ResponseWriter& w, const Error& err) {
  if (errors::Is(err, domain::ErrTooManyAttempts)) {
    middleware::WriteTooManyRequests(w);
    // The 429 is already written, so the empty Error keeps the caller from answering a second
    // time.
    return {};
  }
  return MapAuthError(err);
}

// The session the caller's token names, kept when the caller revokes others.
std::optional<domain::SessionID> OwnSession(const auth::User& caller) {
  // A token that names no session gives nullopt, and the service is then told of no session to
  // spare.
  if (caller.session_id.empty()) return std::nullopt;
  return domain::SessionID(caller.session_id);
}

}  // namespace

// Turns the service's domain errors into HTTP errors with texts meant for the client. The checks
// run from top to bottom and the first match wins, which matters if an error matches more than one
// of them.
Error MapAuthError(const Error& err) {
  using namespace domain;
  // An unknown user and a wrong password share one answer, so a login does not tell which emails
  // are registered. Handlers such as Me also come through here, so ErrUserNotFound from them gives
  // the same 401.
  if (errors::Is(err, ErrInvalidCredentials) || errors::Is(err, ErrUserNotFound)) {
    return httperror::Unauthorized("invalid email or password");
  }
  if (errors::Is(err, ErrUserSuspended)) return httperror::Forbidden("account is suspended");
  if (errors::Is(err, ErrDuplicateEmail)) return httperror::Conflict("email already registered");
  // Uses the message of the error at hand, so the service can say what is wrong with the password.
  // The two length errors below use their fixed text instead, which drops any context added on the
  // way.
  if (errors::Is(err, ErrWeakPassword)) return httperror::BadRequest(err.message());
  if (errors::Is(err, ErrRegistrationDisabled)) return httperror::Forbidden("registration is currently disabled");
  if (errors::Is(err, ErrNameTooLong)) return httperror::BadRequest(ErrNameTooLong.message());
  if (errors::Is(err, ErrEmailTooLong)) return httperror::BadRequest(ErrEmailTooLong.message());
  if (errors::Is(err, ErrInvalidAvatarURL)) return httperror::BadRequest("avatar URL must use http or https");
  if (errors::Is(err, ErrSessionNotFound)) return httperror::NotFound("session not found");
  if (errors::Is(err, ErrSessionRevoked)) return httperror::Unauthorized("session has been revoked");
  if (errors::Is(err, ErrInvalidAuthCode)) return httperror::Unauthorized("invalid or expired code");
  // Anything not listed goes back unchanged for the caller to handle.
  return err;
}

// A null addresses is replaced by a default ClientAddresses, so the handlers can use addresses_
// without a check. The service has no such fallback and must not be null.
Auth::Auth(std::shared_ptr<const service::AuthService> service, const logging::Logger& logger,
           std::shared_ptr<const middleware::ClientAddresses> addresses)
    : service_(std::move(service)),
      logger_(logger.WithComponent("AuthHandler")),
      addresses_(addresses ? std::move(addresses) : std::make_shared<const middleware::ClientAddresses>()) {}

Error Auth::Login(http::ResponseWriter& w, http::Request& r) const {
  LoginRequest req;
  if (Error err = app::BindAndValidate(r, req)) return err;
  auto out = service_->LoginWithPassword(r.ctx, req.email, req.password, addresses_->Of(r), UserAgent(r));
  if (!out) return Refuse(w, out.error());
  httpresponse::OK(w, r, LoginResponse(*out));
  return {};
}

// Registering also signs the user in: the 201 carries a token and the user, just as a login does.
Error Auth::Register(http::ResponseWriter& w, http::Request& r) const {
  RegisterRequest req;
  if (Error err = app::BindAndValidate(r, req)) return err;
  auto out = service_->Register(r.ctx, req.email, req.password, req.name, addresses_->Of(r), UserAgent(r));
  if (!out) return Refuse(w, out.error());
  httpresponse::Created(w, r, LoginResponse(*out));
  return {};
}

// The reply reads the same whether or not the account exists. That holds only while the service
// reports an unknown email as success, because an error it returns is answered as an error.
// SendMagicLink and ForgotPassword follow the same pattern.
Error Auth::SendOTP(http::ResponseWriter& w, http::Request& r) const {
  EmailRequest req;
  if (Error err = app::BindAndValidate(r, req)) return err;
  if (Error err = service_->SendOTP(r.ctx, req.email, addresses_->Of(r))) return Refuse(w, err);
  httpresponse::OK(w, r, Message("If an account exists, a code has been sent"));
  return {};
}

Error Auth::VerifyOTP(http::ResponseWriter& w, http::Request& r) const {
  OTPVerifyRequest req;
  if (Error err = app::BindAndValidate(r, req)) return err;
  auto out = service_->VerifyOTP(r.ctx, req.email, req.code, addresses_->Of(r), UserAgent(r));
  if (!out) return Refuse(w, out.error());
  httpresponse::OK(w, r, LoginResponse(*out));
  return {};
}

Error Auth::SendMagicLink(http::ResponseWriter& w, http::Request& r) const {
  EmailRequest req;
  if (Error err = app::BindAndValidate(r, req)) return err;
  if (Error err = service_->SendMagicLink(r.ctx, req.email, addresses_->Of(r))) return Refuse(w, err);
  httpresponse::OK(w, r, Message("If an account exists, a link has been sent"));
  return {};
}

Error Auth::VerifyMagicLink(http::ResponseWriter& w, http::Request& r) const {
  MagicLinkVerifyRequest req;
  if (Error err = app::BindAndValidate(r, req)) return err;
  auto out = service_->VerifyMagicLink(r.ctx, req.email, req.token, addresses_->Of(r), UserAgent(r));
  if (!out) return Refuse(w, out.error());
  httpresponse::OK(w, r, LoginResponse(*out));
  return {};
}

Error Auth::ForgotPassword(http::ResponseWriter& w, http::Request& r) const {
  EmailRequest req;
  if (Error err = app::BindAndValidate(r, req)) return err;
  if (Error err = service_->ForgotPassword(r.ctx, req.email, addresses_->Of(r))) return Refuse(w, err);
  httpresponse::OK(w, r, Message("If an account exists, a reset link has been sent"));
  return {};
}

// Answers with a message and no token, so the user has to sign in with the new password
// afterwards.
Error Auth::ResetPassword(http::ResponseWriter& w, http::Request& r) const {
  ResetPasswordRequest req;
  if (Error err = app::BindAndValidate(r, req)) return err;
  if (Error err = service_->ResetPassword(r.ctx, req.email, req.token, req.new_password)) return Refuse(w, err);
  httpresponse::OK(w, r, Message("Password has been reset. Please sign in."));
  return {};
}

// Without a session there is nothing to renew, so the request stops with 401 before the service is
// called. The service gets both the session and the user id from the token.
Error Auth::RefreshToken(http::ResponseWriter& w, http::Request& r, const auth::User& caller) const {
  if (caller.session_id.empty()) return httperror::Unauthorized("no session");
  auto out = service_->RefreshToken(r.ctx, domain::SessionID(caller.session_id), domain::UserID(caller.id));
  if (!out) return Refuse(w, out.error());
  httpresponse::OK(w, r, LoginResponse(*out));
  return {};
}

// Loads the user from the service instead of echoing the token's data.
Error Auth::Me(http::ResponseWriter& w, http::Request& r, const auth::User& caller) const {
  auto user = service_->GetCurrentUser(r.ctx, domain::UserID(caller.id));
  if (!user) return Refuse(w, user.error());
  httpresponse::OK(w, r, UserResponse(*user));
  return {};
}

Error Auth::UpdateMe(http::ResponseWriter& w, http::Request& r, const auth::User& caller) const {
  UpdateProfileRequest req;
  if (Error err = app::BindAndValidate(r, req)) return err;
  auto user = service_->UpdateProfile(r.ctx, domain::UserID(caller.id), req.name, req.avatar_url);
  if (!user) return Refuse(w, user.error());
  httpresponse::OK(w, r, UserResponse(*user));
  return {};
}

Error Auth::ChangePassword(http::ResponseWriter& w, http::Request& r, const auth::User& caller) const {
  ChangePasswordRequest req;
  if (Error err = app::BindAndValidate(r, req)) return err;
  // The caller's own session goes along so that the service can tell it from the user's other
  // sessions.
  if (Error err = service_->ChangePassword(r.ctx, domain::UserID(caller.id), OwnSession(caller), req.current_password,
                                           req.new_password)) {
    return Refuse(w, err);
  }
  httpresponse::NoContent(w, r);
  return {};
}

// Answers 204 in all cases. A token without a session has nothing to revoke, and a failed
// revocation is only logged, so the client can finish signing out either way.
Error Auth::Logout(http::ResponseWriter& w, http::Request& r, const auth::User& caller) const {
  if (!caller.session_id.empty()) {
    if (Error err = service_->Logout(r.ctx, domain::SessionID(caller.session_id))) {
      logger_.WarnContext(r.ctx, "logout session revoke failed", {{"error", err}});
    }
  }
  httpresponse::NoContent(w, r);
  return {};
}

Error Auth::SendVerifyEmail(http::ResponseWriter& w, http::Request& r, const auth::User& caller) const {
  if (Error err = service_->SendVerifyEmail(r.ctx, domain::UserID(caller.id))) return Refuse(w, err);
  httpresponse::OK(w, r, Message("Verification code sent"));
  return {};
}

// The code is checked for the signed-in user; the body holds no email that could point to another
// account.
Error Auth::VerifyEmail(http::ResponseWriter& w, http::Request& r, const auth::User& caller) const {
  VerifyEmailRequest req;
  if (Error err = app::BindAndValidate(r, req)) return err;
  if (Error err = service_->VerifyEmail(r.ctx, domain::UserID(caller.id), req.code)) return Refuse(w, err);
  httpresponse::OK(w, r, Message("Email verified"));
  return {};
}

Error Auth::ListSessions(http::ResponseWriter& w, http::Request& r, const auth::User& caller) const {
  auto sessions = service_->ListSessions(r.ctx, domain::UserID(caller.id));
  if (!sessions) return sessions.error();
  // Starts as an array so that a user without sessions gets [] and not null.
  ordered_json list = ordered_json::array();
  for (const auto& session : *sessions) {
    ordered_json item;
    item["id"] = session.id.String();
    item["ipAddress"] = session.ip_address;
    item["deviceLabel"] = session.device_label;
    item["lastActiveAt"] = timefmt::RFC3339(session.last_active_at);
    item["createdAt"] = timefmt::RFC3339(session.created_at);
    // Marks the session that the request's own token names, so a client can set it apart from the
    // others.
    item["isCurrent"] = session.id.String() == caller.session_id;
    list.push_back(std::move(item));
  }
  httpresponse::OK(w, r, list);
  return {};
}

// Signs the user out elsewhere: the caller's own session, if the token names one, is passed as the
// one to keep.
Error Auth::RevokeAllSessions(http::ResponseWriter& w, http::Request& r, const auth::User& caller) const {
  if (Error err = service_->LogoutAll(r.ctx, domain::UserID(caller.id), OwnSession(caller))) return err;
  httpresponse::NoContent(w, r);
  return {};
}

Error Auth::RevokeSession(http::ResponseWriter& w, http::Request& r, const auth::User& caller) const {
  std::string_view id = r.PathValue("id");
  if (id.empty()) return httperror::BadRequest("session id required");
  // The session id comes from the path and could name anyone's session, so the caller's user id is
  // passed with it.
  if (Error err = service_->RevokeSession(r.ctx, domain::UserID(caller.id), domain::SessionID(id))) {
    // Only a session that was not found is translated here, to the same 404 that MapAuthError
    // gives; other errors go back as they are.
    if (errors::Is(err, domain::ErrSessionNotFound)) return httperror::NotFound("session not found");
    return err;
  }
  httpresponse::NoContent(w, r);
  return {};
}

}  // namespace korvane::api::handlers
