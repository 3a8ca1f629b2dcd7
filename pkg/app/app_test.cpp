// The application server end to end: the real server on an ephemeral port,
// the global middleware chain, the envelope and the binders.
#include "pkg/app/app.h"

#include <atomic>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pkg/app/bind.h"
#include "pkg/app/handler.h"
#include "pkg/http/testing/client.h"
#include "pkg/httperror/http_error.h"
#include "pkg/httpresponse/writer.h"
#include "pkg/logging/sinks.h"
#include "pkg/middleware/rate_limit.h"
#include "pkg/httprouter/router.h"

namespace korvane::app {
namespace {

using http::testing::Client;
using http::testing::Connection;

// Request body of /signup. Describe names each field with its JSON key and its rules, which
// BindAndValidate applies; the order here is the order of the reported details.
struct SignUp {
  std::string email;
  std::string password;
  void Describe(auto& fields) {
    fields("email", email, "required,email");
    fields("password", password, "required,min=8");
  }
};

// Each test gets its own App on a free port, with routes for the cases under test and a memory
// sink for its log. SetUp starts the server only after the routes are registered; TearDown stops
// it and thereby checks that shutdown succeeds. The two atomics let a test hold /slow open and let
// it go.
class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port 0 asks the system for a free port. The JSON format is required by Completed, which
    // parses each log line, and the 4096-byte limit is what the oversize test exceeds.
    Settings settings{.app = {.name = "korvane", .environment = "production"},
                      .server = {.host = "127.0.0.1", .port = 0},
                      .logging = {.level = "debug", .format = "json"},
                      .max_body_bytes = 4096};
    app_ = std::make_unique<App>("korvane", settings, std::vector<Option>{WithLogOutput(sink_)});
    // An exception, not a returned Error: this is the route that exercises the recoverer.
    app_->Get("/boom", [](http::ResponseWriter&, http::Request&) { throw std::runtime_error("kaboom"); });
    app_->Get("/missing", Wrap([](http::ResponseWriter&, http::Request&) {
                return httperror::NotFound("job not found");
              }));
    app_->Get("/broken", Wrap([](http::ResponseWriter&, http::Request&) {
                // A plain Error without an HTTP status; its address is the marker the test looks
                // for in the body and the log.
                return errors::New("connection refused to db at 10.0.0.5");
              }));
    app_->Post("/signup", Wrap([](http::ResponseWriter& w, http::Request& r) -> Error {
                 SignUp body;
                 if (Error err = BindAndValidate(r, body)) return err;
                 httpresponse::Created(w, r, {{"email", body.email}});
                 return Error();
               }));
    app_->Get("/slow", [this](http::ResponseWriter& w, http::Request& r) {
      // Tells the test that the handler is running; the loop below then holds the request open
      // until release_slow_ is set.
      slow_started_ = true;
      while (!release_slow_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      httpresponse::OK(w, r, {{"done", true}});
    });
    app_->Get("/stream", [](http::ResponseWriter& w, http::Request&) {
      auto stream = w.StartStream({});
      if (!stream) return;
      (*stream)->Send("hello");
      (*stream)->Send("world!");
    });
    // The limiter is added inside the group, so its budget of 2 requests a minute applies to
    // /limited and not to the routes above.
    app_->router().Group([&](httprouter::Router& limited) {
      limited.Use(middleware::RateLimit({.requests = 2, .window = std::chrono::minutes(1), .now = nullptr}));
      limited.Get("/limited", [](http::ResponseWriter& w, http::Request& r) { httpresponse::NoContent(w, r); });
    });
    // Error converts to true on failure, so ASSERT_FALSE means the server started.
    ASSERT_FALSE(app_->Start());
  }

  void TearDown() override {
    // Released first, so a /slow handler left waiting by a failed test cannot hold up the
    // shutdown.
    release_slow_ = true;
    auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(5));
    // After the shutdown test this is a second Shutdown on the same App, which therefore must
    // succeed too.
    EXPECT_FALSE(app_->Shutdown(ctx));
  }

  static nlohmann::json Json(const http::testing::Response& response) { return nlohmann::json::parse(response.body); }

  // The "request completed" records logged so far for `path`.
  std::vector<nlohmann::json> Completed(std::string_view path) const {
    // The log is parsed afresh on each call, so a test may poll for a record that arrives later.
    std::vector<nlohmann::json> found;
    for (const std::string& line : sink_->Lines()) {
      nlohmann::json record = nlohmann::json::parse(line);
      if (record["msg"] == "request completed" && record["path"] == path) found.push_back(std::move(record));
    }
    return found;
  }

  std::shared_ptr<logging::MemorySink> sink_ = std::make_shared<logging::MemorySink>();
  std::unique_ptr<App> app_;
  std::atomic<bool> slow_started_{false};
  std::atomic<bool> release_slow_{false};
};

TEST_F(AppTest, HealthAnswersInTheEnvelopeWithIdentifiers) {
  Client client(app_->Port());
  http::Headers headers;
  headers.Set("X-Request-ID", "abc");
  // Only the part before the slash is the trace id; the span id and the option behind it must not
  // appear in X-Trace-ID.
  headers.Set("X-Cloud-Trace-Context", "105445aa7843bc8bf206b12000100000/1;o=1");
  auto response = client.Get("/health", headers);
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->headers.Get("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(response->headers.Get("X-Request-ID"), "abc");
  EXPECT_EQ(response->headers.Get("X-Trace-ID"), "105445aa7843bc8bf206b12000100000");
  nlohmann::json body = Json(*response);
  EXPECT_EQ(body["data"], (nlohmann::json{{"service", "korvane"}, {"status", "ok"}}));
  EXPECT_EQ(body["meta"]["request_id"], "abc");
  EXPECT_EQ(body["meta"]["trace_id"], "105445aa7843bc8bf206b12000100000");
  // Only the length is compared, 20 characters, which fits a UTC time in whole seconds without
  // depending on the clock.
  EXPECT_EQ(body["meta"]["timestamp"].get<std::string>().size(), std::string("2025-01-31T09:30:00Z").size());
  EXPECT_FALSE(body.contains("error"));

  auto ready = client.Get("/ready");
  ASSERT_TRUE(ready);
  nlohmann::json ready_body = Json(*ready);
  EXPECT_EQ(ready_body["data"]["status"], "ready");
  // Without an incoming identifier a fresh UUID is made for each request.
  EXPECT_EQ(ready_body["meta"]["request_id"].get<std::string>().size(), 36u);
  EXPECT_EQ(ready->headers.Get("X-Request-ID"), ready_body["meta"]["request_id"].get<std::string>());
}

TEST_F(AppTest, UnknownPathsAndMethodsStillPassTheGlobalChain) {
  Client client(app_->Port());
  http::Headers headers;
  headers.Set("Origin", "https://app.example");
  auto not_found = client.Get("/nope", headers);
  ASSERT_TRUE(not_found);
  EXPECT_EQ(not_found->status, 404);
  EXPECT_EQ(not_found->body, "404 page not found\n");
  EXPECT_FALSE(not_found->headers.Get("X-Request-ID").empty());
  EXPECT_FALSE(not_found->headers.Get("X-Trace-ID").empty());
  EXPECT_EQ(not_found->headers.Get("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(not_found->headers.Get("Access-Control-Expose-Headers"), "Link");

  // The path exists but only for GET: the answer is 405 with the allowed method and no body, where
  // an unknown path gets 404 with a text.
  auto wrong_method = client.Do("DELETE", "/health", {}, "");
  ASSERT_TRUE(wrong_method);
  EXPECT_EQ(wrong_method->status, 405);
  EXPECT_EQ(wrong_method->headers.Get("Allow"), "GET");
  EXPECT_EQ(wrong_method->body, "");

  std::string log = sink_->Text();
  EXPECT_NE(log.find("\"msg\":\"request completed\""), std::string::npos);
  EXPECT_NE(log.find("\"path\":\"/nope\""), std::string::npos);
  EXPECT_NE(log.find("\"status\":404"), std::string::npos);
}

TEST_F(AppTest, PreflightIsAnsweredByTheCorsFilter) {
  // The three cases cover a path without a route, a preflight without Origin, and a method missing
  // from the allowed list.
  struct Case {
    const char* path;
    const char* origin;  // "" sends none
    const char* method;
    const char* want_method;
  } cases[] = {
      {"/not/a/route", "https://app.example", "POST", "POST"},
      {"/health", "", "GET", "GET"},
      {"/health", "https://app.example", "TRACE", ""},
  };
  Client client(app_->Port());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " " + c.origin + " " + c.method);
    http::Headers headers;
    if (*c.origin != '\0') headers.Set("Origin", c.origin);
    headers.Set("Access-Control-Request-Method", c.method);
    headers.Set("Access-Control-Request-Headers", "Authorization");
    auto response = client.Do("OPTIONS", c.path, headers, "");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->headers.Get("Access-Control-Allow-Origin"), "*");
    EXPECT_EQ(response->headers.Get("Access-Control-Max-Age"), "300");
    // An allowed method is echoed back; TRACE is not in the list given to CORS, so its value reads
    // as empty while the status stays 200.
    EXPECT_EQ(response->headers.Get("Access-Control-Allow-Methods"), c.want_method);
    EXPECT_FALSE(response->headers.Has("Access-Control-Allow-Credentials"));
  }
}

TEST_F(AppTest, AStreamIsLoggedWhenItEnds) {
  auto conn = Connection::Dial(app_->Port());
  ASSERT_TRUE(conn);
  ASSERT_FALSE(conn->Send("GET /stream HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto head = conn->ReadResponseHead();
  ASSERT_TRUE(head) << head.error().message();
  EXPECT_EQ(head->status, 200);
  std::string received;
  // "hello" and "world!" are 5 + 6 = 11 bytes; the loop counts bytes, not chunks, so it does not
  // matter how they are split.
  while (received.size() < 11) {
    auto chunk = conn->ReadChunk();
    ASSERT_TRUE(chunk) << chunk.error().message();
    received += *chunk;
  }
  EXPECT_EQ(received, "helloworld!");
  // The handler has long returned, but the request goes on.
  EXPECT_TRUE(Completed("/stream").empty());

  // Closing from the client side is what ends the stream.
  conn->Close();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The server writes the record at its own pace, so the test polls for up to 5 seconds instead of
  // expecting it at once.
  while (Completed("/stream").empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const std::vector<nlohmann::json> completed = Completed("/stream");
  ASSERT_EQ(completed.size(), 1u) << sink_->Text();
  EXPECT_EQ(completed[0]["status"], 200);
  EXPECT_EQ(completed[0]["bytes"], 11);
  EXPECT_EQ(completed[0]["level"], "INFO");
}

TEST_F(AppTest, HandlerErrorsBecomeEnvelopes) {
  Client client(app_->Port());
  auto missing = client.Get("/missing");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(Json(*missing)["error"], (nlohmann::json{{"code", "NOT_FOUND"}, {"message", "job not found"}}));

  auto broken = client.Get("/broken");
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->status, 500);
  EXPECT_EQ(Json(*broken)["error"], (nlohmann::json{{"code", "INTERNAL_ERROR"}, {"message", "internal error"}}));
  // The cause is neither shown nor logged.
  EXPECT_EQ(broken->body.find("10.0.0.5"), std::string::npos);
  EXPECT_EQ(sink_->Text().find("10.0.0.5"), std::string::npos);
}

TEST_F(AppTest, BindersAnswerWithClientMessages) {
  struct Case {
    std::string body;
    std::string code;
    std::string message;
  };
  // The first four fail before validation: empty, blank, cut off, wrong type. The last is
  // well-formed JSON that breaks the field rules and so gets the other code.
  const Case cases[] = {
      {"", "BAD_REQUEST", "request body is required"},
      {"   ", "BAD_REQUEST", "request body is required"},
      {"{\"email\":", "BAD_REQUEST", "invalid request body"},
      {"{\"email\": 5}", "BAD_REQUEST", "invalid request body"},
      {"{\"email\": \"x\", \"password\": \"abc\"}", "VALIDATION_ERROR", "validation failed"},
  };
  Client client(app_->Port());
  for (const Case& c : cases) {
    auto response = client.Post("/signup", c.body);
    ASSERT_TRUE(response) << c.body;
    EXPECT_EQ(response->status, 400) << c.body;
    nlohmann::json error = Json(*response)["error"];
    EXPECT_EQ(error["code"], c.code) << c.body;
    EXPECT_EQ(error["message"], c.message) << c.body;
  }
  auto invalid = client.Post("/signup", "{\"email\": \"x\", \"password\": \"abc\"}");
  ASSERT_TRUE(invalid);
  // Both fields are reported at once, not just the first: "x" is no email address, and "abc" has 3
  // characters where 8 are required. Array order matters in the comparison.
  EXPECT_EQ(Json(*invalid)["error"]["details"],
            nlohmann::json::parse(R"([{"field":"email","message":"email must be a valid email address"},
                                      {"field":"password","message":"password must be at least 8 characters"}])"));

  auto created = client.Post("/signup", "{\"email\": \"a@example.com\", \"password\": \"long enough\"}");
  ASSERT_TRUE(created);
  EXPECT_EQ(created->status, 201);
  EXPECT_EQ(Json(*created)["data"]["email"], "a@example.com");
}

TEST_F(AppTest, OversizeBodiesAreRefusedBeforeTheHandlerLikeAnyOtherAnswer) {
  Client client(app_->Port());
  http::Headers headers;
  headers.Set("Origin", "https://app.example");
  headers.Set("X-Request-ID", "big-1");
  // 8192 bytes against the limit of 4096. The text is not JSON either, so an answer of 400 would
  // mean that the binder had seen it.
  auto response = client.Post("/signup", std::string(8192, 'x'), "application/json", headers);
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 413);
  // The refusal carries what the global middleware gives every answer.
  EXPECT_EQ(response->headers.Get("X-Request-ID"), "big-1");
  EXPECT_FALSE(response->headers.Get("X-Trace-ID").empty());
  EXPECT_EQ(response->headers.Get("Access-Control-Allow-Origin"), "*");
  const std::vector<nlohmann::json> completed = Completed("/signup");
  ASSERT_EQ(completed.size(), 1u) << sink_->Text();
  EXPECT_EQ(completed[0]["status"], 413);
  EXPECT_EQ(completed[0]["request_id"], "big-1");
  EXPECT_EQ(completed[0]["level"], "WARN");
}

TEST_F(AppTest, PanicsAreRecoveredAndTheServerKeepsServing) {
  Client client(app_->Port());
  auto response = client.Get("/boom");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 500);
  EXPECT_EQ(response->body, "Internal Server Error\n");
  EXPECT_NE(sink_->Text().find("panic recovered"), std::string::npos);
  EXPECT_NE(sink_->Text().find("kaboom"), std::string::npos);

  // A new connection, so the check does not depend on what became of the first one.
  Client again(app_->Port());
  auto health = again.Get("/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
}

TEST_F(AppTest, RateLimitedGroupRefusesTheThirdRequest) {
  Client client(app_->Port());
  // These two requests use up the budget; the third must fall in the same one-minute window to be
  // refused.
  for (int i = 0; i < 2; ++i) {
    auto ok = client.Get("/limited");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 204);
  }
  auto refused = client.Get("/limited");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 429);
  // The error has only a message, without the code member that handler errors carry.
  EXPECT_EQ(refused->body, "{\"error\":{\"message\":\"too many requests, please try again later\"}}\n");
  // Other routes are not limited.
  auto health = client.Get("/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
}

TEST_F(AppTest, ShutdownLetsTheRequestInFlightFinish) {
  auto conn = Connection::Dial(app_->Port());
  ASSERT_TRUE(conn);
  ASSERT_FALSE(conn->Send("GET /slow HTTP/1.1\r\nHost: x\r\n\r\n"));
  while (!slow_started_) std::this_thread::yield();

  // Shutdown blocks the test's thread, so the release comes from another one, 50 ms later, when
  // Shutdown is expected to be waiting; its 10-second deadline leaves ample room.
  std::thread release([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    release_slow_ = true;
  });
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(10));
  EXPECT_FALSE(app_->Shutdown(ctx));
  release.join();

  // Shutdown has returned by now, so the complete answer must have been sent before the server let
  // go of the connection.
  auto response = conn->ReadResponse();
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->status, 200);
  // The listener is gone, so a new connection to the same port must fail.
  EXPECT_FALSE(Connection::Dial(app_->Port()).has_value());
}

}  // namespace
}  // namespace korvane::app
