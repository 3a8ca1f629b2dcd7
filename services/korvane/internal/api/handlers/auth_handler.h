// Auth: the HTTP endpoints of the account operations. Each handler binds and
// validates the body, calls the service and writes the success envelope, or
// returns an error that the route wrapper writes as the error envelope.
#pragma once

#include <memory>

#include "pkg/auth/user.h"
#include "pkg/errors/error.h"
#include "pkg/http/http.h"
#include "pkg/logging/logger.h"
#include "pkg/middleware/client_address.h"
#include "services/korvane/internal/service/auth_service.h"

namespace korvane::api::handlers {

class Auth {
 public:
  // `addresses` decides the client address recorded with sessions and codes;
  // null trusts the default proxies.
  Auth(std::shared_ptr<const service::AuthService> service, const logging::Logger& logger,
       std::shared_ptr<const middleware::ClientAddresses> addresses = nullptr);

  Error Login(http::ResponseWriter& w, http::Request& r) const;
  Error Register(http::ResponseWriter& w, http::Request& r) const;
  Error SendOTP(http::ResponseWriter& w, http::Request& r) const;
  Error VerifyOTP(http::ResponseWriter& w, http::Request& r) const;
  Error SendMagicLink(http::ResponseWriter& w, http::Request& r) const;
  Error VerifyMagicLink(http::ResponseWriter& w, http::Request& r) const;
  Error ForgotPassword(http::ResponseWriter& w, http::Request& r) const;
  Error ResetPassword(http::ResponseWriter& w, http::Request& r) const;

  // Behind the bearer check; the caller comes from the route adapter.
  Error RefreshToken(http::ResponseWriter& w, http::Request& r, const auth::User& caller) const;
  Error Me(http::ResponseWriter& w, http::Request& r, const auth::User& caller) const;
  Error UpdateMe(http::ResponseWriter& w, http::Request& r, const auth::User& caller) const;
  Error ChangePassword(http::ResponseWriter& w, http::Request& r, const auth::User& caller) const;
  // Never fails: a caller without a session changes nothing, and a failed
  // revocation is only logged.
  Error Logout(http::ResponseWriter& w, http::Request& r, const auth::User& caller) const;
  Error SendVerifyEmail(http::ResponseWriter& w, http::Request& r, const auth::User& caller) const;
  Error VerifyEmail(http::ResponseWriter& w, http::Request& r, const auth::User& caller) const;
  Error ListSessions(http::ResponseWriter& w, http::Request& r, const auth::User& caller) const;
  Error RevokeAllSessions(http::ResponseWriter& w, http::Request& r, const auth::User& caller) const;
  Error RevokeSession(http::ResponseWriter& w, http::Request& r, const auth::User& caller) const;

 private:
  std::shared_ptr<const service::AuthService> service_;
  logging::Logger logger_;
  std::shared_ptr<const middleware::ClientAddresses> addresses_;
};

// Turns an error of the account operations into the HTTP error the client
// sees; an error it does not know is returned unchanged (and becomes 500).
Error MapAuthError(const Error& err);

}  // namespace korvane::api::handlers
