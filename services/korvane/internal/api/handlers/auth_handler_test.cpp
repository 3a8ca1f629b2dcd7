/*
 * Tests the error mapping as a plain function and the account handlers over in-memory stores. The
 * fixture builds a real AuthService on one user store and one session store, so a test can put a
 * user or session straight into a store and see it through a handler. Handlers run in two ways:
 * through Endpoint, which writes an error as a response, or through Run, which calls the member
 * function directly and hands the Error back. The handler's log goes to a memory sink that tests
 * search as text.
 */
#include "services/korvane/internal/api/handlers/auth_handler.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pkg/auth/context.h"
#include "pkg/httperror/http_error.h"
#include "pkg/http/testing/recorder.h"
#include "pkg/logging/sinks.h"
#include "services/korvane/internal/adapter/memory/attempt_budget.h"
#include "services/korvane/internal/adapter/memory/auth_code_repository.h"
#include "services/korvane/internal/adapter/memory/credential_store.h"
#include "services/korvane/internal/adapter/memory/session_repository.h"
#include "services/korvane/internal/adapter/memory/user_repository.h"
#include "services/korvane/internal/api/endpoint.h"
#include "services/korvane/internal/domain/errors.h"

namespace korvane::api::handlers {
namespace {

using namespace domain;
using nlohmann::json;

TEST(MapAuthErrorTest, FirstMatchingRuleDecides) {
  struct Case {
    Error err;
    int status;
    const char* code;
    const char* message;
  };
  // Carries two errors at once: the first selects the rule, and the text of the second reaches the
  // client after the fixed prefix, as the expected message below shows.
  Error weak = errors::WrapAll("{}: {}", {ErrWeakPassword, errors::New("password must be at most 72 characters")});
  // A wrapped ErrUserNotFound must give the same 401 and text as ErrInvalidCredentials, so the
  // mapping has to look through wraps and the client cannot tell the two apart.
  const Case cases[] = {
      {ErrInvalidCredentials, 401, "UNAUTHORIZED", "invalid email or password"},
      {errors::Wrap("get user: {}", ErrUserNotFound), 401, "UNAUTHORIZED", "invalid email or password"},
      {ErrUserSuspended, 403, "FORBIDDEN", "account is suspended"},
      {ErrDuplicateEmail, 409, "CONFLICT", "email already registered"},
      {weak, 400, "BAD_REQUEST", "password does not meet requirements: password must be at most 72 characters"},
      {ErrRegistrationDisabled, 403, "FORBIDDEN", "registration is currently disabled"},
      {ErrNameTooLong, 400, "BAD_REQUEST", "name exceeds maximum length"},
      {ErrEmailTooLong, 400, "BAD_REQUEST", "email exceeds maximum length"},
      {ErrInvalidAvatarURL, 400, "BAD_REQUEST", "avatar URL must use http or https"},
      {ErrSessionNotFound, 404, "NOT_FOUND", "session not found"},
      {ErrSessionRevoked, 401, "UNAUTHORIZED", "session has been revoked"},
      {ErrInvalidAuthCode, 401, "UNAUTHORIZED", "invalid or expired code"},
      // Both identities: the earlier rule wins.
      {errors::Join({ErrSessionRevoked, ErrUserSuspended}), 403, "FORBIDDEN", "account is suspended"},
  };
  for (const auto& c : cases) {
    Error mapped = MapAuthError(c.err);
    const httperror::HTTPError* got = httperror::AsHTTPError(mapped);
    ASSERT_NE(got, nullptr) << c.err.message();
    EXPECT_EQ(got->status(), c.status) << c.err.message();
    EXPECT_EQ(got->code(), c.code) << c.err.message();
    EXPECT_EQ(got->message(), c.message) << c.err.message();
  }
  Error other = errors::New("disk on fire");
  EXPECT_EQ(MapAuthError(other), other) << "unknown errors pass unchanged";
}

class AuthHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both bcrypt costs in this method are 4, the lowest the algorithm allows, which keeps hashing
    // fast. The two stores have to exist before the service, because the service and the
    // credential store must work on the same instances.
    users_ = *adapter::memory::NewUserRepository({}, {.bcrypt_cost = 4});
    sessions_ = std::make_shared<adapter::memory::SessionRepository>();
    logs_ = std::make_shared<logging::MemorySink>();
    logging::Config config;
    config.output = logs_;
    service_ = std::make_shared<service::AuthService>(users_, sessions_,
                                                      std::make_shared<adapter::memory::CredentialStore>(users_, sessions_),
                                                      std::make_shared<adapter::memory::AuthCodeRepository>(),
                                                      std::make_shared<adapter::memory::AttemptBudget>(), nullptr,
                                                      true, "auth-handler-test-secret-0123456789abcdef", logging::Logger(),
                                                      service::AuthServiceOptions{.bcrypt_cost = 4});
    // Only the handler gets the logger that writes to logs_; the service has a default one. Text
    // found in logs_ therefore comes from the handler's logger.
    handler_ = std::make_shared<const Auth>(service_, logging::New(config));
  }

  // Runs a handler of a route behind the bearer check: with the request's
  // caller, the returned error, if any, as an HTTPError.
  std::pair<http::testing::ResponseRecorder, Error> Run(
      Error (Auth::*method)(http::ResponseWriter&, http::Request&, const auth::User&) const, http::Request r) {
    http::testing::ResponseRecorder rec;
    // Without a caller on the context the handler is not run, and the result is an empty Error
    // with an untouched recorder. Requests for Run therefore have to come from As.
    const auth::User* caller = auth::GetUser(r.ctx);
    Error err = caller == nullptr ? Error() : ((*handler_).*method)(rec, r, *caller);
    return {std::move(rec), err};
  }

  // Puts the caller on the context directly, so no token is needed. The request is for "/" and
  // passes no router, so it carries no path parameters.
  static http::Request As(const auth::User& caller, std::string method = "GET", std::string body = "") {
    auto r = http::testing::NewRequest(method, "/", std::move(body));
    r.ctx = auth::SetUser(r.ctx, caller);
    return r;
  }

  std::shared_ptr<adapter::memory::UserRepository> users_;
  std::shared_ptr<adapter::memory::SessionRepository> sessions_;
  std::shared_ptr<logging::MemorySink> logs_;
  std::shared_ptr<service::AuthService> service_;
  std::shared_ptr<const Auth> handler_;
};

TEST_F(AuthHandlerTest, ProtectedRoutesAnswerOne401WithoutACaller) {
  // The list can hold these methods because they share one signature, the one that takes the
  // caller. The body "{}" lacks fields that some of them require, so a 401 there also shows that
  // the caller is checked before the body.
  for (auto method : {&Auth::Me, &Auth::UpdateMe, &Auth::ChangePassword, &Auth::SendVerifyEmail, &Auth::VerifyEmail,
                      &Auth::ListSessions, &Auth::RevokeAllSessions, &Auth::RevokeSession, &Auth::RefreshToken,
                      &Auth::Logout}) {
    auto r = http::testing::NewRequest("POST", "/", "{}");
    http::testing::ResponseRecorder rec;
    Endpoint(handler_, method)(rec, r);
    EXPECT_EQ(rec.Code(), 401);
    EXPECT_EQ(json::parse(rec.Body())["error"]["message"], "authentication required");
  }
  auto [rec, err] = Run(&Auth::Logout, As({.id = "usr_1"}, "POST"));
  EXPECT_FALSE(err);
  EXPECT_EQ(rec.Code(), 204) << "logout without a session does nothing and succeeds";
}

TEST_F(AuthHandlerTest, SpecificAnswers) {
  // A user deleted since the token was issued.
  auto [me_rec, me_err] = Run(&Auth::Me, As({.id = "usr_gone"}));
  // A missing user gives the text of a failed login, by the ErrUserNotFound rule of the mapping,
  // and not a 404.
  EXPECT_EQ(httperror::AsHTTPError(me_err)->message(), "invalid email or password");

  // No router has matched this request, so there is no path parameter to name the session.
  auto [rev_rec, rev_err] = Run(&Auth::RevokeSession, As({.id = "usr_1"}, "DELETE"));
  EXPECT_EQ(httperror::AsHTTPError(rev_err)->message(), "session id required");

  // This caller has a user id but an empty session id, so there is nothing to refresh.
  auto refresh = As({.id = "usr_1"}, "POST");
  auto [ref_rec, ref_err] = Run(&Auth::RefreshToken, std::move(refresh));
  EXPECT_EQ(httperror::AsHTTPError(ref_err)->message(), "no session");

  // A failed revocation on logout is logged, and the answer is still 204.
  auto logout = As({.id = "usr_1", .session_id = "ses_missing"}, "POST");
  // No session "ses_missing" was ever stored, which makes the revocation fail.
  auto [out_rec, out_err] = Run(&Auth::Logout, std::move(logout));
  EXPECT_FALSE(out_err);
  EXPECT_EQ(out_rec.Code(), 204);
  EXPECT_NE(logs_->Text().find("logout session revoke failed"), std::string::npos);
  // This searches the raw log text, so it relies on the default config writing JSON with no space
  // after the colon.
  EXPECT_NE(logs_->Text().find("\"component\":\"AuthHandler\""), std::string::npos);
}

TEST_F(AuthHandlerTest, SessionListMarksTheCallersSession) {
  User user = NewUser(UserID("usr_1"), "a@example.com", "", SystemNow());
  ASSERT_FALSE(users_->Create(Context(), user));
  // The instant is 2026-01-01T00:00:00Z plus 250 ms; the answer must drop the fraction.
  Time created = Time(std::chrono::seconds(1'767'225'600)) + std::chrono::milliseconds(250);
  for (const char* id : {"ses_a", "ses_b"}) {
    // The creation time is fixed for the exact text check below, while the expiry follows the real
    // clock, so the sessions are unexpired whenever the test runs.
    ASSERT_FALSE(sessions_->Create(Context(), Session{.id = SessionID(id), .user_id = user.id, .ip_address = "10.1.1.1",
                                                      .user_agent = "agent", .device_label = "Chrome on Linux",
                                                      .last_active_at = created, .expires_at = SystemNow() + std::chrono::hours(1),
                                                      .created_at = created}));
  }
  auto [rec, err] = Run(&Auth::ListSessions, As({.id = "usr_1", .session_id = "ses_b"}));
  ASSERT_FALSE(err);
  json data = json::parse(rec.Body())["data"];
  ASSERT_EQ(data.size(), 2u);
  for (const auto& s : data) {
    EXPECT_EQ(s["isCurrent"], s["id"] == "ses_b");
    EXPECT_EQ(s["createdAt"], "2026-01-01T00:00:00Z");
    std::vector<std::string> keys;
    for (auto& [k, v] : s.items()) keys.push_back(k);
    // The json type sorts its keys, so this checks which keys are present and not their order on
    // the wire. It also fails if the stored user agent is ever added to the answer.
    EXPECT_EQ(keys, (std::vector<std::string>{"createdAt", "deviceLabel", "id", "ipAddress", "isCurrent", "lastActiveAt"}));
  }
  // Order can be seen only in the raw body, since parsing into json has lost it.
  EXPECT_NE(rec.Body().find(R"({"id":"ses_)"), std::string::npos) << "id comes first";
}

}  // namespace
}  // namespace korvane::api::handlers
