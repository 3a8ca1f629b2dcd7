/*
 * Sends recorded requests through both middlewares and checks the status, the error message and
 * what the handler finds in the context. Token signs the credentials and MakeValidator accepts
 * them, as both use kSecret. Harness puts the middleware under test around a handler that answers
 * 204, so that status means the request got through. The session test nests both middlewares,
 * because the session check depends on the user that bearer authentication stores.
 */
#include "pkg/auth/middleware.h"

#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pkg/auth/context.h"
#include "pkg/httperror/http_error.h"
#include "pkg/http/testing/recorder.h"

namespace korvane::auth {
namespace {

using std::chrono::seconds;
using Clock = std::chrono::system_clock;

constexpr std::string_view kSecret = "middleware-test-secret-0123456789abcdef";

// The token lives 900 seconds from issued_at, so the start time alone decides its state: issued
// 3600 seconds ago, it ended 2700 seconds ago.
std::string Token(Clock::time_point issued_at, std::string_view sid = "ses_1") {
  User user{.id = "usr_1", .email = "a@example.com", .roles = {"user"}};
  return *GenerateTokenWithSession(kSecret, user, seconds(900), "quellmark", "quellmark", sid, issued_at);
}

struct Outcome {
  int status;
  std::string message;  // error message, or "" when the handler ran
  // Points into the Harness that made the outcome, so it holds only until the next Run resets
  // user_; null when the handler saw no user.
  const User* user;
};

// Runs one request through the middleware to a handler that records the caller.
class Harness {
 public:
  // The handler captures this, so a copied Harness would still record into the old object.
  // Returning one by value from a function works because it is built in place.
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;
  explicit Harness(http::Middleware middleware) {
    handler_ = middleware([this](http::ResponseWriter& w, http::Request& r) {
      ran_ = true;
      if (const User* u = GetUser(r.ctx)) user_ = *u;
      const std::string* token = GetToken(r.ctx);
      token_ = token ? *token : "";
      if (on_request) on_request(r);
      w.WriteHeader(204);
    });
  }

  // Clears ran_ and user_ because one harness serves many requests. token_ is not cleared: after a
  // refusal it still holds the token of the last request that reached the handler.
  Outcome Run(std::vector<std::pair<std::string, std::string>> headers, std::string path = "/api/korvane/auth/me") {
    ran_ = false;
    user_.reset();
    auto req = http::testing::NewRequest("GET", path);
    for (auto& [k, v] : headers) req.headers.Add(k, v);
    http::testing::ResponseRecorder rec;
    handler_(rec, req);
    std::string message;
    // Only a refused request has a JSON body; the recording handler writes a bare 204, which would
    // not parse.
    if (!ran_) message = nlohmann::json::parse(rec.Body())["error"]["message"];
    return {rec.Code(), message, user_ ? &*user_ : nullptr};
  }
  const std::string& token() const { return token_; }
  // Sees every request that reaches the handler.
  std::function<void(const http::Request&)> on_request;

 private:
  http::Handler handler_;
  bool ran_ = false;
  std::optional<User> user_;
  std::string token_;
};

std::shared_ptr<const Validator> MakeValidator() {
  return NewJWTValidator({.secret = std::string(kSecret), .issuer = "quellmark"});
}

TEST(BearerMiddlewareTest, FindsAndChecksTheToken) {
  std::string fresh = Token(Clock::now());
  // One hour back is expired but within the refresh leeway; 31 days back is beyond it, so even the
  // refresh harness refuses that token.
  std::string expired = Token(Clock::now() - seconds(3600));
  std::string long_expired = Token(Clock::now() - seconds(31 * 24 * 3600));
  Harness strict(Middleware({.validator = MakeValidator()}));
  Harness refresh(Middleware({.validator = MakeValidator(), .allow_expired = true}));

  struct Case {
    const char* name;
    // A reference, since a Harness cannot be copied and many rows share the same one.
    Harness& harness;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string want;  // "" = passes
  };
  // The two 401 messages tell where a request stopped. "Bearer" joined to the token has no blank,
  // so no token is found and authentication is required; with two blanks a token is found, but its
  // leading blank makes it invalid. Cutting the last 4 characters damages the signature, which
  // ends a JWT.
  const Case cases[] = {
      {"no credentials", strict, {}, "authentication required"},
      {"bearer", strict, {{"Authorization", "Bearer " + fresh}}, ""},
      {"lower-case scheme", strict, {{"Authorization", "bearer " + fresh}}, ""},
      {"another scheme", strict, {{"Authorization", "Basic " + fresh}}, "authentication required"},
      {"scheme without blank", strict, {{"Authorization", "Bearer" + fresh}}, "authentication required"},
      {"api key", strict, {{"X-API-Key", fresh}}, ""},
      {"empty bearer falls back to api key", strict, {{"Authorization", "Bearer "}, {"X-API-Key", fresh}}, ""},
      {"garbage", strict, {{"Authorization", "Bearer not.a.token"}}, "invalid credentials"},
      {"extra blank in token", strict, {{"Authorization", "Bearer  " + fresh}}, "invalid credentials"},
      {"truncated", strict, {{"Authorization", "Bearer " + fresh.substr(0, fresh.size() - 4)}}, "invalid credentials"},
      {"oversize", strict, {{"Authorization", "Bearer " + fresh + std::string(kMaxTokenLength, 'A')}},
       "invalid credentials"},
      {"expired", strict, {{"Authorization", "Bearer " + expired}}, "invalid credentials"},
      {"expired on refresh", refresh, {{"Authorization", "Bearer " + expired}}, ""},
      {"long expired on refresh", refresh, {{"Authorization", "Bearer " + long_expired}}, "invalid credentials"},
  };
  for (const auto& c : cases) {
    Outcome got = c.harness.Run(c.headers);
    EXPECT_EQ(got.message, c.want) << c.name;
    if (c.want.empty()) {
      EXPECT_EQ(got.status, 204) << c.name;
      // An ASSERT, because a null user has to end the test before the next lines dereference it.
      ASSERT_NE(got.user, nullptr) << c.name;
      EXPECT_EQ(got.user->id, "usr_1") << c.name;
      EXPECT_EQ(got.user->session_id, "ses_1") << c.name;
    } else {
      EXPECT_EQ(got.status, 401) << c.name;
    }
  }
  strict.Run({{"Authorization", "Bearer " + fresh}});
  EXPECT_EQ(strict.token(), fresh) << "the raw token is kept in the context";
}

// Works without Harness, which keeps only the message: here the whole error object is compared, so
// an additional field in it would fail the test.
TEST(BearerMiddlewareTest, ErrorAnswerIsAnEnvelopeWithoutDetails) {
  auto handler = Middleware({.validator = MakeValidator()})([](http::ResponseWriter&, http::Request&) {});
  auto req = http::testing::NewRequest("GET", "/x");
  req.headers.Set("Authorization", "Bearer garbage");
  http::testing::ResponseRecorder rec;
  handler(rec, req);
  auto body = nlohmann::json::parse(rec.Body());
  EXPECT_EQ(rec.Code(), 401);
  EXPECT_EQ(body["error"], (nlohmann::json{{"code", "UNAUTHORIZED"}, {"message", "invalid credentials"}}));
  EXPECT_TRUE(body.contains("meta"));
}

// With optional set, neither a missing nor a garbage token stops the request, but the handler sees
// no user. A custom extractor replaces the default lookup altogether, so a good token in the
// Authorization header is no longer found and gives 401.
TEST(BearerMiddlewareTest, OptionalAndSkippedPaths) {
  Harness optional(Middleware({.validator = MakeValidator(), .optional = true}));
  Outcome anonymous = optional.Run({});
  EXPECT_EQ(anonymous.status, 204);
  EXPECT_EQ(anonymous.user, nullptr);
  EXPECT_EQ(optional.Run({{"Authorization", "Bearer garbage"}}).user, nullptr);

  Harness skipping(Middleware({.validator = MakeValidator(), .skip_paths = {"/public"}}));
  EXPECT_EQ(skipping.Run({}, "/public/thing").status, 204);
  EXPECT_EQ(skipping.Run({}, "/private").status, 401);

  Harness custom(Middleware({.validator = MakeValidator(),
                             .token_extractor = [](const http::Request& r) { return std::string(r.Header("X-Token")); }}));
  EXPECT_EQ(custom.Run({{"X-Token", Token(Clock::now())}}).status, 204);
  EXPECT_EQ(custom.Run({{"Authorization", "Bearer " + Token(Clock::now())}}).status, 401);
}

// The checker returns whatever answer holds at that moment, so assigning to it between runs takes
// one chain through a live session, a revoked one and two kinds of failure.
TEST(SessionCheckTest, RefusesInactiveSessions) {
  std::string checked;
  const auto ends = std::chrono::system_clock::time_point(std::chrono::hours(500000));
  Result<std::optional<std::chrono::system_clock::time_point>> answer = ends;
  std::optional<std::chrono::system_clock::time_point> seen_expiry;
  auto chain = [&](http::Middleware session) {
    return Harness([&, session](http::Handler next) {
      // Bearer authentication is the outer layer and runs first. The other way round, the session
      // check would find no user and pass without asking the checker.
      return Middleware({.validator = MakeValidator()})(session(std::move(next)));
    });
  };
  Harness harness = chain(SessionCheck([&](const Context&, std::string_view uid, std::string_view sid) {
    checked = std::string(uid) + " " + std::string(sid);
    return answer;
  }));
  // Can be set after the chain is built, because the handler looks on_request up in the harness at
  // each request.
  harness.on_request = [&](const http::Request& r) {
    const auto* expiry = GetSessionExpiry(r.ctx);
    seen_expiry = expiry ? std::optional(*expiry) : std::nullopt;
  };
  std::vector<std::pair<std::string, std::string>> with_session = {{"Authorization", "Bearer " + Token(Clock::now())}};

  EXPECT_EQ(harness.Run(with_session).status, 204);
  EXPECT_EQ(checked, "usr_1 ses_1") << "the checker is asked about the token's user and session";
  EXPECT_EQ(seen_expiry, ends) << "the handler learns when the session ends";
  answer = std::nullopt;
  EXPECT_EQ(harness.Run(with_session).message, "session has been revoked");
  // A store that fails is a server fault, not a sign-out.
  answer = Fail(errors::New("store down"));
  Outcome failed = harness.Run(with_session);
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.message, "internal error");
  // The HTTP error is wrapped, so its 503 has to be found through the outer error; the plain error
  // before it carries no such answer and became a 500.
  answer = Fail(errors::Wrap("get session: {}", httperror::New(503, "SERVICE_UNAVAILABLE", "service temporarily unavailable")));
  EXPECT_EQ(harness.Run(with_session).status, 503);

  // Tokens without a session id are not checked.
  checked.clear();
  Outcome no_sid = harness.Run({{"Authorization", "Bearer " + Token(Clock::now(), "")}});
  EXPECT_EQ(no_sid.status, 204);
  // Still empty after the clear above, which shows that the checker was not called.
  EXPECT_EQ(checked, "");
}

}  // namespace
}  // namespace korvane::auth
