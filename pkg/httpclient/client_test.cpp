/*
 * Runs the client against a local fake server and checks how many requests arrive, what they carry
 * and which error comes back. A typical test sets up replies for a path, sends through a client
 * with millisecond backoff and then counts what the server saw; the count tells a retried outcome
 * from a final one. Handlers that cancel the Context from the server's side place the cancellation
 * at a known point of the exchange.
 */
#include "pkg/httpclient/client.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pkg/httpclient/errors.h"
#include "pkg/httpclient/testing/fake_server.h"
#include "pkg/httpcontext/httpcontext.h"

namespace korvane::httpclient {
namespace {

using namespace std::chrono_literals;
using testing::FakeServer;
using testing::Reply;

// The waits between attempts are 1, 2 and 4 ms, so a test that uses up its retries finishes
// quickly.
Config FastConfig(int retries = 3) {
  return Config{.timeout = 5s, .max_retries = retries, .logger = logging::Logger(), .backoff = {1ms, 4ms}};
}

Request Post(const FakeServer& server, std::string path, std::string body = R"({"q":1})") {
  return Request{.method = "POST", .url = server.url() + path, .headers = {{"Content-Type", "application/json"}},
                 .body = std::move(body)};
}

TEST(BackoffTest, DoublesFromInitialUpToTheCap) {
  Backoff production;
  std::vector<int64_t> got;
  for (int attempt = 0; attempt < 8; ++attempt) got.push_back(BackoffDelay(attempt, production).count());
  // From attempt 5 on, 1600 would double to 3200, which the cap cuts to 2000.
  EXPECT_EQ(got, (std::vector<int64_t>{100, 200, 400, 800, 1600, 2000, 2000, 2000}));
}

TEST(ClientTest, RetriesServerErrorsAndRateLimitsThenGivesUp) {
  for (int status : {503, 429}) {
    FakeServer server;
    // The one scripted reply answers every attempt, so the client never sees a success.
    server.Script("/x", {{.status = status, .body = "busy"}});
    Client client(FastConfig());
    Result<Response> res = client.Do(Post(server, "/x"));
    ASSERT_FALSE(res);
    // One first attempt plus three retries.
    EXPECT_EQ(server.request_count("/x"), 4u);
    EXPECT_EQ(res.error().message(), fmt::format("request failed after 3 retries: HTTP {}", status));
  }
}

TEST(ClientTest, ReplaysTheBodyOnEveryAttemptUntilSuccess) {
  FakeServer server;
  server.Script("/x", {{.status = 500}, {.status = 429}, {.status = 200, .body = R"({"ok":true})"}});
  Client client(FastConfig());
  Result<Response> res = client.Do(Post(server, "/x", R"({"prompt":"cat"})"));
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, R"({"ok":true})");
  std::vector<testing::RecordedRequest> seen = server.requests();
  ASSERT_EQ(seen.size(), 3u);
  // If an attempt used up the body, a later one would arrive without it and fail here.
  for (const auto& r : seen) EXPECT_EQ(r.body, R"({"prompt":"cat"})");
  EXPECT_EQ(server.connections(), 1u) << "attempts reuse the kept-alive connection";
}

TEST(ClientTest, ConcurrentCallersReuseAtMostOneConnectionEach) {
  FakeServer server;
  server.set_recording(false);
  server.Script("/x", {{.status = 200, .body = R"({"ok":true})"}});
  Client client(FastConfig());
  constexpr int kThreads = 8;
  std::atomic<int> ok{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < kThreads; ++t) {
    callers.emplace_back([&] {
      for (int i = 0; i < 25; ++i) {
        if (auto res = client.Do(Post(server, "/x")); res && res->status == 200) ok.fetch_add(1);
      }
    });
  }
  for (auto& c : callers) c.join();
  EXPECT_EQ(ok.load(), kThreads * 25);
  // Fewer than eight is fine, as a caller may pick up a connection another has finished with.
  // Dialling for each request would take 200.
  EXPECT_LE(server.connections(), static_cast<size_t>(kThreads));
}

TEST(ClientTest, ReturnsOtherClientErrorsWithoutRetry) {
  FakeServer server;
  server.Script("/x", {{.status = 404, .body = R"({"error":"nope"})"}});
  Client client(FastConfig());
  Result<Response> res = client.Do(Post(server, "/x"));
  // A 404 counts as a delivered answer, so the result holds a response and the caller reads its
  // status.
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
  EXPECT_EQ(res->body, R"({"error":"nope"})");
  EXPECT_EQ(server.request_count(), 1u);
}

TEST(ClientTest, RetriesTransportFailures) {
  std::string dead_url;
  {
    // The server is destroyed at the end of this block, which leaves a URL where it no longer
    // listens.
    FakeServer gone;
    dead_url = gone.url();
  }
  Client client(FastConfig(1));
  Result<Response> res = client.Do(Request{.url = dead_url + "/x"});
  ASSERT_FALSE(res);
  // The request names no method, so the message also shows that GET is the default.
  EXPECT_TRUE(res.error().message().starts_with("request failed after 1 retries: GET http://127.0.0.1:"))
      << res.error().message();
}

TEST(ClientTest, EachAttemptIsBoundedByTheTimeout) {
  FakeServer server;
  server.Handle("/slow", [](const testing::RecordedRequest&, testing::Responder& w) {
    w.Pause(30s);  // ends early when the server stops
    w.Send(200, "{}");
  });
  Config config = FastConfig(1);
  // Far shorter than the handler's 30 s pause, so both attempts run into it.
  config.timeout = 50ms;
  Client client(config);
  Result<Response> res = client.Do(Request{.url = server.url() + "/slow"});
  ASSERT_FALSE(res);
  // ErrTimeout is found through the wrapping error, and the two requests show that the timeout of
  // one attempt is retried, unlike the end of the Context.
  EXPECT_TRUE(errors::Is(res.error(), ErrTimeout)) << res.error().message();
  EXPECT_EQ(server.request_count(), 2u);
}

TEST(ClientTest, CancellationDuringBackoffStopsAtOnce) {
  FakeServer server;
  auto [ctx, cancel] = WithCancel(Context::Background());
  server.Handle("/x", [cancel = cancel](const testing::RecordedRequest&, testing::Responder& w) {
    cancel();
    w.Send(503, "");
  });
  Config config = FastConfig();
  // With an hour between attempts, the test can only finish soon if the wait itself reacts to the
  // cancellation.
  config.backoff = {std::chrono::hours(1), std::chrono::hours(1)};
  Client client(config);
  Request req = Post(server, "/x");
  req.ctx = ctx;
  Result<Response> res = client.Do(req);
  ASSERT_FALSE(res);
  EXPECT_TRUE(errors::Is(res.error(), errors::Canceled));
  EXPECT_EQ(server.request_count(), 1u);
}

TEST(ClientTest, CancellationAbortsATransferInFlight) {
  FakeServer server;
  auto [ctx, cancel] = WithCancel(Context::Background());
  server.Handle("/hang", [cancel = cancel](const testing::RecordedRequest&, testing::Responder& w) {
    w.Start(200);
    w.Write("partial");
    // The response has been started but not finished, so the transfer is still open when the
    // Context is cancelled.
    cancel();
    w.Pause(30s);
  });
  Client client(FastConfig());
  Request req{.ctx = ctx, .url = server.url() + "/hang"};
  Result<Response> res = client.Do(req);
  ASSERT_FALSE(res);
  EXPECT_TRUE(errors::Is(res.error(), errors::Canceled)) << res.error().message();
  EXPECT_EQ(server.request_count(), 1u);
}

TEST(ClientTest, PassesRequestAndTraceIdentifiersOn) {
  FakeServer server;
  server.Script("/x", {{.status = 200}});
  Context ctx = httpcontext::SetTraceID(httpcontext::SetRequestID(Context::Background(), "req-1"), "trace-1");
  Client client(FastConfig());

  ASSERT_TRUE(client.Do(Request{.ctx = ctx, .url = server.url() + "/x"}));
  // The caller's own X-Request-ID is kept, while the missing trace identifier still comes from the
  // Context.
  ASSERT_TRUE(client.Do(Request{.ctx = ctx, .url = server.url() + "/x", .headers = {{"X-Request-ID", "mine"}}}));
  // Without identifiers in the Context no header is added, and the lookup below gives an empty
  // string.
  ASSERT_TRUE(client.Do(Request{.url = server.url() + "/x"}));

  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].Header("X-Request-ID"), "req-1");
  EXPECT_EQ(seen[0].Header("X-Trace-ID"), "trace-1");
  EXPECT_EQ(seen[1].Header("X-Request-ID"), "mine");
  EXPECT_EQ(seen[1].Header("X-Trace-ID"), "trace-1");
  EXPECT_EQ(seen[2].Header("X-Request-ID"), "");
}

TEST(ClientTest, RefusesBodiesOverTheLimitWithoutRetrying) {
  FakeServer server;
  server.Script("/big", {{.status = 200, .body = std::string(4096, 'x')}});
  Config config = FastConfig();
  // The 4096-byte body is four times this limit, and another attempt would meet the same body, so
  // one request must be all.
  config.max_response_bytes = 1024;
  Client client(config);
  Result<Response> res = client.Do(Request{.url = server.url() + "/big"});
  ASSERT_FALSE(res);
  EXPECT_TRUE(errors::Is(res.error(), ErrResponseTooLarge));
  EXPECT_EQ(server.request_count(), 1u);
}

}  // namespace
}  // namespace korvane::httpclient
