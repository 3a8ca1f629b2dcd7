// The route table end to end: a real server on an ephemeral port, the
// authentication service over the in-memory stores, and requests over a
// socket.
#include "services/korvane/internal/api/routes.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pkg/auth/jwt.h"
#include "services/korvane/internal/api/route_table_fixture.h"

namespace korvane::api {
namespace {

using nlohmann::json;
using std::chrono::seconds;
using namespace api::testing;

// Judges the route table by what a client receives: status codes, error texts and JSON bodies,
// with accounts, tokens and sessions made through the same routes. Call, Register and Login from
// the fixture send the requests; their address argument stands for the forwarded client address,
// which the limits count by and sessions record. Where limits could interfere, requests are spread
// over several addresses. Mailed codes are read back through sender_, and open streams are counted
// through hub_. The last two tests build an App themselves, to try missing dependencies and the
// development-only previews.
class RoutesTest : public RouteTableTest {};

TEST_F(RoutesTest, RegisterSignInAndProfile) {
  EXPECT_EQ(Call("GET", "/health").body["data"], (json{{"service", "korvane"}, {"status", "healthy"}}));

  // The name goes in with a blank on each side and must come back as "Ann", so this also covers
  // trimming.
  Reply reg = Call("POST", "/auth/register",
                   json{{"email", "ann@example.com"}, {"password", kPassword}, {"name", " Ann "}}.dump(), "",
                   "198.51.100.10");
  // An ASSERT, because the lines below read fields of the user object; with an error body,
  // get<std::string>() on the absent id would throw.
  ASSERT_EQ(reg.status, 201) << reg.body.dump();
  json user = reg.body["data"]["user"];
  EXPECT_TRUE(user["id"].get<std::string>().starts_with("usr_"));
  EXPECT_EQ(user["name"], "Ann");
  EXPECT_EQ(user["emailVerified"], false);
  EXPECT_EQ(user["roles"], json::array({"user"}));
  // An unset field is left out of the answer, not sent as null.
  EXPECT_FALSE(user.contains("avatarUrl"));
  EXPECT_FALSE(user.contains("status"));

  Reply again = Call("POST", "/auth/register", json{{"email", "ann@example.com"}, {"password", kPassword}}.dump(),
                     "", "198.51.100.10");
  EXPECT_EQ(again.status, 409);
  EXPECT_EQ(ErrorMessage(again), "email already registered");

  // "Wrong12" passes the body validation of a login, so the refusal is a 401 from the password
  // comparison, not a 400. The message does not say which of the two values was wrong.
  Reply wrong = Call("POST", "/auth/login", json{{"email", "ann@example.com"}, {"password", "Wrong12"}}.dump(), "",
                     "198.51.100.10");
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(ErrorMessage(wrong), "invalid email or password");

  std::string token = Login("ann@example.com", "198.51.100.10");
  Reply me = Call("GET", "/auth/me", "", token);
  ASSERT_EQ(me.status, 200);
  EXPECT_EQ(me.body["data"]["email"], "ann@example.com");

  // Sends the avatar alone: a profile update does not need the other fields.
  Reply updated = Call("PUT", "/auth/me", json{{"avatarUrl", "https://example.com/a.png"}}.dump(), token);
  EXPECT_EQ(updated.status, 200);
  EXPECT_EQ(updated.body["data"]["avatarUrl"], "https://example.com/a.png");
  Reply ftp = Call("PUT", "/auth/me", json{{"avatarUrl", "ftp://example.com/a.png"}}.dump(), token);
  EXPECT_EQ(ftp.status, 400);
  EXPECT_EQ(ErrorMessage(ftp), "avatar URL must use http or https");

  EXPECT_EQ(Call("POST", "/auth/change-password",
                 json{{"currentPassword", kPassword}, {"newPassword", "N3wPassword"}}.dump(), token).status, 204);
  EXPECT_EQ(Call("GET", "/auth/me", "", token).status, 200) << "the session survives a password change";
}

TEST_F(RoutesTest, BearerTokensAreFoundAndChecked) {
  std::string token = Register("bea@example.com", "198.51.100.20");
  // Sends one chosen header to the same account route and returns the status with the error text.
  // The text stays empty for a 200, whose body has no "error" to read.
  auto with = [&](const char* name, std::string value) {
    http::Headers headers;
    headers.Set(name, value);
    http::testing::Client client(app_->Port());
    auto response = client.Do("GET", "/api/korvane/auth/me", headers, "");
    EXPECT_TRUE(response);
    std::string message;
    if (response->status != 200) message = json::parse(response->body)["error"]["message"];
    return std::pair{response->status, message};
  };
  using Want = std::pair<int, std::string>;
  // An unrelated header counts as no credentials at all. The same answer follows for a scheme
  // other than Bearer, even with a valid token behind it.
  EXPECT_EQ(with("X-Nothing", ""), (Want{401, "authentication required"}));
  EXPECT_EQ(with("Authorization", "Basic " + token), (Want{401, "authentication required"}));
  // The scheme name is matched without regard to case, and the next line shows X-API-Key carrying
  // the same token without a scheme.
  EXPECT_EQ(with("Authorization", "bearer " + token), (Want{200, ""}));
  EXPECT_EQ(with("X-API-Key", token), (Want{200, ""}));
  // Cutting two characters damages the signature at the token's end. A token was found this time
  // but fails its check, hence the other message.
  EXPECT_EQ(with("Authorization", "Bearer " + token.substr(0, token.size() - 2)), (Want{401, "invalid credentials"}));
  EXPECT_EQ(with("Authorization", "Bearer " + std::string(9000, 'a')), (Want{401, "invalid credentials"}));

  // A token expired an hour ago, for a live session: refused by the account
  // routes, accepted by refresh, which issues a fresh one for the same session.
  auth::User claims = *auth::JWTValidator({.secret = kSecret}).Validate(Context(), token);
  // The last argument sets the time of issue: 3600 s ago with a lifetime of 900 s leaves the token
  // 2700 s past its expiry.
  std::string expired = *auth::GenerateTokenWithSession(kSecret, claims, seconds(900), "quellmark", "quellmark",
                                                        claims.session_id,
                                                        std::chrono::system_clock::now() - seconds(3600));
  EXPECT_EQ(ErrorMessage(Call("GET", "/auth/me", "", expired)), "invalid credentials");
  Reply refreshed = Call("POST", "/auth/refresh", "", expired);
  ASSERT_EQ(refreshed.status, 200) << refreshed.body.dump();
  std::string fresh = refreshed.body["data"]["token"];
  // Refresh continues the session instead of opening a new one, so revoking that session also ends
  // the refreshed token.
  EXPECT_EQ(auth::JWTValidator({.secret = kSecret}).Validate(Context(), fresh)->session_id, claims.session_id);
  EXPECT_EQ(Call("GET", "/auth/me", "", fresh).status, 200);

  // A token without a session id is accepted by the session check but
  // cannot be refreshed.
  std::string no_sid = *auth::GenerateTokenWithSession(kSecret, claims, seconds(900), "quellmark", "quellmark", "");
  EXPECT_EQ(Call("GET", "/auth/me", "", no_sid).status, 200);
  EXPECT_EQ(ErrorMessage(Call("POST", "/auth/refresh", "", no_sid)), "no session");
}

TEST_F(RoutesTest, RevocationTakesEffectOnTheNextRequest) {
  const char* from = "198.51.100.30";
  std::string first = Register("rev@example.com", from);
  // Two forwarded addresses: the right one is what the session must record, as checked below.
  std::string second = Login("rev@example.com", "10.0.0.5, 203.0.113.7");
  std::string other_user = Register("other@example.com", from);

  Reply list = Call("GET", "/auth/sessions", "", first);
  ASSERT_EQ(list.status, 200);
  // other_user is already signed in at this point, so a count of two also shows that the list
  // leaves out other users' sessions.
  ASSERT_EQ(list.body["data"].size(), 2u);
  std::string second_id;
  // Counts the sessions marked as current; exactly one may be, the one whose token made the
  // request. The other's id is kept for the revocation below.
  int current = 0;
  for (const auto& s : list.body["data"]) {
    current += s["isCurrent"].get<bool>() ? 1 : 0;
    if (!s["isCurrent"].get<bool>()) second_id = s["id"];
    EXPECT_TRUE(s["createdAt"].get<std::string>().ends_with("Z"));
    EXPECT_FALSE(s.contains("userAgent"));
  }
  EXPECT_EQ(current, 1);
  for (const auto& s : list.body["data"]) {
    if (s["id"] == second_id) {
      EXPECT_EQ(s["ipAddress"], "203.0.113.7") << "the last forwarded address that is not a trusted proxy";
    }
  }

  // The list shows only the caller's own sessions, so the foreign id has to come from the other
  // user's token.
  std::string other_sid = std::string(auth::JWTValidator({.secret = kSecret}).Validate(Context(), other_user)->session_id);
  Reply foreign = Call("DELETE", "/auth/sessions/" + other_sid, "", first);
  // Someone else's session is answered with 404, not 403, so the caller does not learn that the id
  // exists. The request after it proves that the session was left alone.
  EXPECT_EQ(foreign.status, 404);
  EXPECT_EQ(ErrorMessage(foreign), "session not found");
  EXPECT_EQ(Call("GET", "/auth/me", "", other_user).status, 200);

  EXPECT_EQ(Call("DELETE", "/auth/sessions/" + second_id, "", first).status, 204);
  // The token has not expired and its signature still holds; it is refused because the session is
  // looked up on each request. Refresh makes the same check, otherwise a revoked session could get
  // itself a new token.
  EXPECT_EQ(ErrorMessage(Call("GET", "/auth/me", "", second)), "session has been revoked");
  EXPECT_EQ(ErrorMessage(Call("POST", "/auth/refresh", "", second)), "session has been revoked");

  // second is already revoked, so a further session is needed for revoke-all to have something to
  // end.
  std::string third = Login("rev@example.com", from);
  EXPECT_EQ(Call("DELETE", "/auth/sessions", "", first).status, 204);
  EXPECT_EQ(Call("GET", "/auth/me", "", third).status, 401);
  EXPECT_EQ(Call("GET", "/auth/me", "", first).status, 200) << "revoke-all keeps the caller's session";

  EXPECT_EQ(Call("POST", "/auth/logout", "", first).status, 204);
  EXPECT_EQ(ErrorMessage(Call("GET", "/auth/me", "", first)), "session has been revoked");
}

TEST_F(RoutesTest, EventStreamNeedsALiveSessionAndServesOnlyTheCallersUserChannel) {
  const char* from = "198.51.100.60";
  Reply reg = Call("POST", "/auth/register", json{{"email", "eve@example.com"}, {"password", kPassword}}.dump(), "", from);
  ASSERT_EQ(reg.status, 201) << reg.body.dump();
  const std::string token = reg.body["data"]["token"];
  // A user's channel is "user:" followed by the account id. The subscription is checked against
  // the caller, so the id must come from this registration.
  const std::string channel = "user:" + reg.body["data"]["user"]["id"].get<std::string>();

  EXPECT_EQ(ErrorMessage(Call("GET", "/events?channel=" + channel)), "authentication required");
  // Every method reaches the event handler.
  for (const char* method : {"GET", "POST"}) EXPECT_EQ(Call(method, "/events?channel=user:usr_other", "", token).status, 403);

  // Uses a bare connection, since an event stream has no end that a complete Reply could be built
  // from.
  auto stream = http::testing::Connection::Dial(app_->Port());
  ASSERT_TRUE(stream) << stream.error().message();
  http::Headers headers;
  headers.Set("Authorization", "Bearer " + token);
  // Send returns an error value that is true on failure, so ASSERT_FALSE means the request went
  // out.
  ASSERT_FALSE(stream->Send(http::testing::FormatRequest("GET", std::string(kAPIPrefix) + "/events?channel=" + channel, headers)));
  auto head = stream->ReadResponseHead();
  ASSERT_TRUE(head) << head.error().message();
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->headers.Get("Content-Type"), "text/event-stream");
  auto greeting = stream->ReadChunk();
  ASSERT_TRUE(greeting) << greeting.error().message();
  // One server-sent event: a "data:" line closed by an empty line.
  EXPECT_EQ(*greeting, "data: {\"type\":\"connected\"}\n\n");
  // Checked only after the greeting has been read, which shows that the handler is running; asking
  // the hub right after Send could come before the subscription.
  EXPECT_EQ(hub_->ChannelCount(channel), 1u);
  stream->Close();

  EXPECT_EQ(Call("POST", "/auth/logout", "", token).status, 204);
  // The refusal is an ordinary finished response, so Call can be used here again.
  EXPECT_EQ(ErrorMessage(Call("GET", "/events?channel=" + channel, "", token)), "session has been revoked");
}

TEST_F(RoutesTest, CodeSignInAndFixedAnswers) {
  const char* from = "198.51.100.40";
  // No account was registered for this address, yet each route answers 200, so the answer cannot
  // be used to find out who has an account.
  for (const char* path : {"/auth/otp/send", "/auth/magic-link", "/auth/forgot-password"}) {
    Reply r = Call("POST", path, json{{"email", "nobody@example.com"}}.dump(), "", from);
    EXPECT_EQ(r.status, 200) << path;
  }
  // Another address, so that this request does not add to the three that the loop above has
  // already counted against from.
  EXPECT_EQ(Call("POST", "/auth/otp/send", json{{"email", "x@example.com"}}.dump(), "", "198.51.100.41")
                .body["data"]["message"],
            "If an account exists, a code has been sent");
  // LastCode gives the latest mail's code, so it must be read before another request sends one.
  std::string code = sender_->LastCode();

  // Five digits fail validation. The attempt does not use up the mailed code, which still signs in
  // on the next request.
  Reply five = Call("POST", "/auth/otp/verify", json{{"email", "x@example.com"}, {"code", "12345"}}.dump(), "", from);
  EXPECT_EQ(five.status, 400);
  EXPECT_EQ(five.body["error"]["code"], "VALIDATION_ERROR");
  Reply ok = Call("POST", "/auth/otp/verify", json{{"email", "x@example.com"}, {"code", code}}.dump(), "", from);
  ASSERT_EQ(ok.status, 200) << ok.body.dump();
  EXPECT_EQ(ok.body["data"]["user"]["emailVerified"], true);
  // A code works once; the same one is now refused like a wrong one.
  Reply spent = Call("POST", "/auth/otp/verify", json{{"email", "x@example.com"}, {"code", code}}.dump(), "", from);
  EXPECT_EQ(spent.status, 401);
  EXPECT_EQ(ErrorMessage(spent), "invalid or expired code");

  Register("reset@example.com", from);
  ASSERT_EQ(Call("POST", "/auth/forgot-password", json{{"email", "reset@example.com"}}.dump(), "", "198.51.100.42")
                .body["data"]["message"],
            "If an account exists, a reset link has been sent");
  std::string reset_token = sender_->LastCode();
  // "alllowercase1" has lowercase letters and a digit but no uppercase letter. The refusal leaves
  // the reset token usable, and the request after it succeeds with the same token.
  Reply weak = Call("POST", "/auth/reset-password",
                    json{{"email", "reset@example.com"}, {"token", reset_token}, {"newPassword", "alllowercase1"}}.dump(),
                    "", from);
  EXPECT_EQ(weak.status, 400);
  EXPECT_EQ(ErrorMessage(weak),
            "password does not meet requirements: password must contain at least one uppercase letter, one "
            "lowercase letter, and one number");
  EXPECT_EQ(Call("POST", "/auth/reset-password",
                 json{{"email", "reset@example.com"}, {"token", reset_token}, {"newPassword", "N3wPassword"}}.dump(),
                 "", from)
                .body["data"]["message"],
            "Password has been reset. Please sign in.");
}

TEST_F(RoutesTest, RateLimitsCountPerClientAddressAcrossTheGroup) {
  const char* from = "198.51.100.50";
  const char* attempts[] = {"/auth/login", "/auth/register", "/auth/otp/verify", "/auth/magic-link/verify",
                            "/auth/reset-password"};
  // Twenty requests over five paths, four to each, all counted together. The empty objects fail
  // validation but count all the same, so bad requests are no way around the limit.
  for (int i = 0; i < 20; ++i) {
    EXPECT_NE(Call("POST", attempts[i % 5], "{}", "", from).status, 429) << i;
  }
  // Writes the forwarding header out with the same address as before, so this is request 21 of the
  // same count.
  http::Headers headers;
  headers.Set("X-Forwarded-For", from);
  auto refused = http::testing::Client(app_->Port()).Do("POST", "/api/korvane/auth/login", headers, "{}");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 429);
  EXPECT_EQ(refused->body, "{\"error\":{\"message\":\"too many requests, please try again later\"}}\n");
  EXPECT_NE(Call("POST", "/auth/login", "{}", "", "198.51.100.51").status, 429) << "another address";
  // The first of five requests allowed to the routes that send codes; these have a count of their
  // own, untouched by the twenty attempts.
  EXPECT_NE(Call("POST", "/auth/otp/send", "{}", "", from).status, 429) << "another group";

  const char* codes[] = {"/auth/otp/send", "/auth/magic-link", "/auth/forgot-password"};
  // Requests two to five: send, magic-link, forgot-password and send again. The sixth, below, is
  // refused.
  for (int i = 0; i < 4; ++i) EXPECT_NE(Call("POST", codes[i % 3], "{}", "", from).status, 429) << i;
  EXPECT_EQ(Call("POST", "/auth/magic-link", "{}", "", from).status, 429);
}

TEST_F(RoutesTest, SessionsRecordTheClientTheProxyVouchesFor) {
  // forwarded is sent as the forwarding header, recorded is the address the session list must then
  // show. The test connects over loopback, which is why text that is no address falls back to
  // 127.0.0.1.
  struct Case {
    const char* forwarded;
    const char* recorded;
  };
  const Case cases[] = {
      {"198.51.100.80", "198.51.100.80"},
      {"203.0.113.1, 198.51.100.81", "198.51.100.81"},  // the left entry is the client's own writing
      {"<script>not-an-ip</script>", "127.0.0.1"},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    // A new account for each case, so its list holds exactly the one session opened with this
    // header.
    std::string token = Register("proxied" + std::to_string(i) + "@example.com", cases[i].forwarded);
    Reply sessions = Call("GET", "/auth/sessions", "", token);
    ASSERT_EQ(sessions.status, 200) << sessions.text;
    ASSERT_EQ(sessions.body["data"].size(), 1u);
    EXPECT_EQ(sessions.body["data"][0]["ipAddress"], cases[i].recorded) << cases[i].forwarded;
  }
}

TEST_F(RoutesTest, GenerationIsLimitedPerUser) {
  std::string first = Register("maker1@example.com", "198.51.100.90");
  std::string second = Register("maker2@example.com", "198.51.100.91");
  const std::string body = json{{"prompt", "a fox"}}.dump();
  std::string job;
  // Three requests are allowed here and the fourth is refused. The last job id is kept for the
  // status read at the end.
  for (int i = 0; i < 3; ++i) {
    Reply accepted = Call("POST", "/generate/image", body, first);
    ASSERT_EQ(accepted.status, 202) << accepted.text;
    job = accepted.body["data"]["jobId"];
  }
  Reply refused = Call("POST", "/generate/image", body, first);
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.text, "{\"error\":{\"message\":\"too many requests, please try again later\"}}\n");
  // Neither user's generation requests name a client address, so they look alike by address; only
  // a count kept per user lets this one through.
  EXPECT_EQ(Call("POST", "/generate/image", body, second).status, 202) << "another user";
  // first has just been refused, yet may still follow a job that was accepted.
  EXPECT_EQ(Call("GET", "/generate/jobs/" + job, "", first).status, 200) << "status reads are not counted";
}

TEST_F(RoutesTest, BadBodiesAreRefusedBeforeTheService) {
  std::string token = Register("bodies@example.com", "198.51.100.60");
  // One character over 1000 fails field validation, while the 101-character name further down
  // passes it and is refused by a separate length check with BAD_REQUEST.
  std::string big(1001, 'x');
  // code separates the two kinds of refusal: BAD_REQUEST for a body that is absent, malformed or
  // of the wrong type, as with an email of 42, and VALIDATION_ERROR for readable JSON whose fields
  // break a rule.
  struct Case {
    const char* path;
    std::string body;
    const char* code;
    const char* message;
  };
  const Case cases[] = {
      {"/auth/login", "", "BAD_REQUEST", "request body is required"},
      {"/auth/login", "{\"email\":", "BAD_REQUEST", "invalid request body"},
      {"/auth/login", R"({"email":42,"password":"x"})", "BAD_REQUEST", "invalid request body"},
      {"/auth/login", R"({"password":"x"})", "VALIDATION_ERROR", "validation failed"},
      {"/auth/login", R"({"email":"","password":""})", "VALIDATION_ERROR", "validation failed"},
      {"/auth/login", R"({"email":"not-an-address","password":"x"})", "VALIDATION_ERROR", "validation failed"},
      {"/auth/login", json{{"email", "a@example.com"}, {"password", std::string(1025, 'p')}}.dump(), "VALIDATION_ERROR",
       "validation failed"},
      {"/auth/register", R"({"email":"a@example.com","password":"short"})", "VALIDATION_ERROR", "validation failed"},
      {"/auth/register", json{{"email", "a@example.com"}, {"password", kPassword}, {"name", big}}.dump(),
       "VALIDATION_ERROR", "validation failed"},
      {"/auth/register", json{{"email", "a@example.com"}, {"password", kPassword}, {"name", std::string(101, 'n')}}.dump(),
       "BAD_REQUEST", "name exceeds maximum length"},
      {"/auth/otp/send", R"({"email":["a@example.com"]})", "BAD_REQUEST", "invalid request body"},
      {"/auth/otp/verify", R"({"email":"a@example.com","code":"1234567"})", "VALIDATION_ERROR", "validation failed"},
      {"/auth/magic-link/verify", json{{"email", "a@example.com"}, {"token", std::string(257, 'f')}}.dump(),
       "VALIDATION_ERROR", "validation failed"},
      {"/auth/reset-password", R"({"email":"a@example.com","token":"t"})", "VALIDATION_ERROR", "validation failed"},
      {"/auth/change-password", R"({"newPassword":"N3wPassword"})", "VALIDATION_ERROR", "validation failed"},
      {"/auth/verify-email", R"({"code":12})", "BAD_REQUEST", "invalid request body"},
      {"/auth/verify-email", R"({"code":"12"})", "VALIDATION_ERROR", "validation failed"},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string from = "198.51.101." + std::to_string(++n);
    // The token goes along with each case because changing a password needs a signed-in caller;
    // without it that case would end in a 401 before its body mattered.
    Reply r = Call("POST", c.path, c.body, token, from);
    EXPECT_EQ(r.status, 400) << c.path << " " << c.body.substr(0, 80);
    EXPECT_EQ(r.body["error"]["code"], c.code) << c.path << " " << c.body.substr(0, 80);
    EXPECT_EQ(r.body["error"]["message"], c.message) << c.path << " " << c.body.substr(0, 80);
    if (std::string(c.code) == "VALIDATION_ERROR") {
      EXPECT_FALSE(r.body["error"]["details"].empty());
    }
  }
  Reply missing = Call("POST", "/auth/login", R"({"password":"x"})", "", "198.51.101.200");
  // Only the email is reported: a login accepts "x" as a password to compare and does not apply
  // the strength rules of registration.
  EXPECT_EQ(missing.body["error"]["details"], json::parse(R"([{"field":"email","message":"email is required"}])"));
}

TEST_F(RoutesTest, ApplicationRoutesNeedATokenAndReachTheirHandlers) {
  // The ids in these paths exist nowhere. A 401 instead of a 404 shows that the token check runs
  // before anything is looked up, and before the body "{}" is judged.
  const std::pair<const char*, const char*> routes[] = {
      {"POST", "/chat/messages"},   {"POST", "/generate/image"},    {"POST", "/generate/video"},
      {"POST", "/generate/text"},   {"GET", "/generate/jobs/j1"},    {"GET", "/media"},
      {"GET", "/media/med_1"},      {"POST", "/media/upload/init"},  {"DELETE", "/media/med_1"},
      {"GET", "/albums"},           {"POST", "/albums/a1/anchor"},   {"GET", "/personas"},
  };
  for (const auto& [method, path] : routes) {
    Reply r = Call(method, path, "{}");
    EXPECT_EQ(r.status, 401) << method << " " << path;
    EXPECT_EQ(ErrorMessage(r), "authentication required") << method << " " << path;
  }
  std::string token = Register("app-routes@example.com", "198.51.100.70");
  EXPECT_EQ(Call("GET", "/media", "", token).body["data"]["total"], 0);
  // This text comes from the handler itself, which proves that the request got past the token
  // check.
  EXPECT_EQ(ErrorMessage(Call("GET", "/generate/jobs/j1", "", token)), "job not found");
  // A user without albums gets an empty array, not null.
  EXPECT_EQ(Call("GET", "/albums", "", token).body["data"], json::array());
  EXPECT_EQ(Call("GET", "/examples").status, 200) << "example reads are public";
}

TEST(RouteTableDependenciesTest, RefusesToStartWithoutThem) {
  app::App server("korvane", LocalSettings());
  // Everything is left empty, and the error must name all the gaps at once, in the order of the
  // struct's members. serve_storage and storage_reads_body are absent from the list because they
  // are optional.
  Error err = RegisterRoutes(server, Dependencies{});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(),
            "route table: missing example_service, auth_service, album_service, persona_service, store, media_repo, "
            "hub, producer, job_reader, publisher, email_renderer, stream_tickets, settings.jwt_secret");
}

// The e-mail previews exist in development only.
TEST(EmailPreviewRoutesTest, OnlyInDevelopment) {
  auto hub = std::make_shared<realtime::SSEHub>(logging::Logger());
  // A bcrypt cost of 4 is the lowest the algorithm allows and keeps hashing quick in tests.
  auto users = *adapter::memory::NewUserRepository({}, {.bcrypt_cost = 4});
  auto sessions = std::make_shared<adapter::memory::SessionRepository>();
  // The service and its credential store are given the same users and sessions, so a change made
  // through one is seen by the other.
  auto auth = std::make_shared<service::AuthService>(
      users, sessions, std::make_shared<adapter::memory::CredentialStore>(users, sessions),
      std::make_shared<adapter::memory::AuthCodeRepository>(), std::make_shared<adapter::memory::AttemptBudget>(),
      std::make_shared<RecordingEmailSender>(), true, kSecret, logging::Logger(), service::AuthServiceOptions{.bcrypt_cost = 4});
  // "Development" with a capital letter must behave like production: the name has to match
  // exactly.
  for (const char* environment : {"development", "production", "Development"}) {
    const bool development = std::string_view(environment) == "development";
    // A new server for each environment, since the previews are decided once, when the routes are
    // registered.
    app::App server("korvane", LocalSettings(environment));
    Dependencies deps = InMemoryDependencies(auth, hub);
    deps.settings.development = development;
    // Registration comes before Start, and both return an error that is true on failure.
    ASSERT_FALSE(RegisterRoutes(server, deps));
    ASSERT_FALSE(server.Start());
    http::testing::Client client(server.Port());
    // These paths lie outside the API prefix and are requested without a token.
    for (const char* path : {"/dev/emails", "/dev/emails/login_otp"}) {
      auto response = client.Do("GET", path, {}, "");
      ASSERT_TRUE(response);
      EXPECT_EQ(response->status, development ? 200 : 404) << environment << " " << path;
      if (development) {
        EXPECT_NE(response->body.find("</html>"), std::string::npos) << path;
      }
    }
    if (development) {
      // An unknown purpose reaches the renderer, whose error comes back as plain text with status
      // 500. Elsewhere the route itself does not exist, so this is asked in development only.
      auto unknown = client.Do("GET", "/dev/emails/nope", {}, "");
      ASSERT_TRUE(unknown);
      EXPECT_EQ(unknown->status, 500);
      EXPECT_EQ(unknown->body, "render \"nope\": unknown email purpose \"nope\"\n");
    }
    // Gives the server at most five seconds to stop before the next one is built; cancel comes
    // after Shutdown, because cancelling earlier would cut that time short.
    auto [ctx, cancel] = WithTimeout(Context(), seconds(5));
    (void)server.Shutdown(ctx);
    cancel();
  }
}

}  // namespace
}  // namespace korvane::api
