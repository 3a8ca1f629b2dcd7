/*
 * Checks Fetch and Send against real local servers: refused input, redirects, time limits,
 * streaming and broken answers. Each test scripts a FakeServer, runs a transfer on its own thread
 * and then looks at the result and at what the server recorded. Handlers run on server threads, so
 * a sink shared with one needs a lock.
 */
#include "pkg/httpclient/transport.h"

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pkg/httpclient/errors.h"
#include "pkg/httpclient/testing/fake_server.h"

namespace korvane::httpclient {
namespace {

using namespace std::chrono_literals;
using testing::FakeServer;

// The first three cases fail on the URL. The last has a valid URL and fails on the line break in
// its header value, before any connection, so nothing has to listen on that port.
TEST(TransportTest, RefusesWhatIsNotAnHttpUrlOrAValidHeader) {
  struct Case {
    std::string url;
    Headers headers;
  };
  std::vector<Case> cases = {
      {"file:///etc/passwd", {}},
      {"gopher://127.0.0.1/", {}},
      {"not a url", {}},
      {"http://127.0.0.1:1/x", {{"X-Evil", "a\r\nInjected: yes"}}},
  };
  for (const Case& c : cases) {
    Result<Response> res = Fetch(Request{.url = c.url, .headers = c.headers}, {});
    ASSERT_FALSE(res) << c.url;
    EXPECT_TRUE(errors::Is(res.error(), ErrInvalidRequest)) << c.url << ": " << res.error().message();
  }
}

// The two servers differ only in their port, which is enough to make them different origins.
TEST(TransportTest, FollowsRedirectsButKeepsCredentialsOnTheirOrigin) {
  FakeServer storage;
  storage.Script("/blob", {{.status = 200, .body = "video-bytes", .headers = {{"Content-Type", "video/mp4"}}}});
  FakeServer api;
  api.Script("/same", {{.status = 302, .headers = {{"Location", "/final"}}}});
  api.Script("/final", {{.status = 200, .body = "same-origin"}});
  api.Script("/away", {{.status = 302, .headers = {{"Location", storage.url() + "/blob?sig=abc"}}}});

  Headers creds{{"x-goog-api-key", "k"}, {"Authorization", "Bearer t"}};
  Result<Response> same = Fetch(Request{.url = api.url() + "/same", .headers = creds}, {});
  ASSERT_TRUE(same) << same.error().message();
  EXPECT_EQ(same->body, "same-origin");
  // The last recorded request is the one for /final, so this shows the key survived a redirect
  // within the origin.
  EXPECT_EQ(api.requests().back().Header("x-goog-api-key"), "k");

  Result<Response> away = Fetch(Request{.url = api.url() + "/away", .headers = creds}, {});
  ASSERT_TRUE(away) << away.error().message();
  EXPECT_EQ(away->body, "video-bytes");
  EXPECT_EQ(away->headers.Get("content-type"), "video/mp4");
  auto seen = storage.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].query, "sig=abc");
  EXPECT_EQ(seen[0].Header("x-goog-api-key"), "");
  EXPECT_EQ(seen[0].Header("Authorization"), "");

  // With no redirects allowed, the 302 itself is the answer and counts as a success.
  Result<Response> unfollowed = Fetch(Request{.url = api.url() + "/away"}, {.max_redirects = 0});
  ASSERT_TRUE(unfollowed);
  EXPECT_EQ(unfollowed->status, 302);
}

TEST(TransportTest, ErrorTextsLeaveTheQueryOut) {
  FakeServer server;
  // The pause far outlasts the 30 ms limit, yet does not hold up the test, since Pause returns
  // early once the server is stopping.
  server.Handle("/slow", [](const testing::RecordedRequest&, testing::Responder& w) { w.Pause(30s); });
  Result<Response> res = Fetch(Request{.url = server.url() + "/slow?X-Goog-Signature=secret"}, {.timeout = 30ms});
  ASSERT_FALSE(res);
  EXPECT_TRUE(errors::Is(res.error(), ErrTimeout));
  EXPECT_EQ(res.error().message().find("secret"), std::string::npos) << res.error().message();
}

TEST(TransportTest, TheCallersDeadlineGivesTheContextError) {
  FakeServer server;
  server.Handle("/slow", [](const testing::RecordedRequest&, testing::Responder& w) { w.Pause(30s); });
  // The Context ends long before the 10 s timeout, so Send must return the Context's own error,
  // not ErrTimeout and without the target in front.
  auto [ctx, cancel] = WithTimeout(Context::Background(), 30ms);
  Result<Response> res = Fetch(Request{.ctx = ctx, .url = server.url() + "/slow"}, {.timeout = 10s});
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error(), errors::DeadlineExceeded);
}

// Records body pieces and lets the server go on once the first has arrived.
class GateSink : public ResponseSink {
 public:
  Error OnResponse(int status, const Headers&) override {
    status_ = status;
    return Error();
  }
  // Runs on the thread that called Send, while WaitFirst runs on a server thread; mu_ guards
  // pieces_ between them.
  Error OnBody(std::string_view data) override {
    std::lock_guard lock(mu_);
    pieces_.emplace_back(data);
    cv_.notify_all();
    return Error();
  }
  bool WaitFirst() {
    std::unique_lock lock(mu_);
    // The limit keeps a transport that buffers the whole body from hanging the test: the wait then
    // gives false and the expectation fails.
    return cv_.wait_for(lock, 10s, [this] { return !pieces_.empty(); });
  }
  int status_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> pieces_;
};

TEST(TransportTest, StreamsTheBodyAsItArrives) {
  FakeServer server;
  GateSink sink;
  bool first_seen_before_rest = false;
  server.Handle("/stream", [&](const testing::RecordedRequest&, testing::Responder& w) {
    w.Start(200, {{"Content-Type", "text/event-stream"}});
    w.Write("one\n");
    // The second piece is held back until the sink has the first, which can only happen if data is
    // passed on before the answer is complete.
    first_seen_before_rest = sink.WaitFirst();
    w.Write("two\n");
    w.End();
  });
  Error err = Send(Request{.url = server.url() + "/stream"}, {}, sink);
  ASSERT_TRUE(err.ok()) << err.message();
  EXPECT_TRUE(first_seen_before_rest);
  EXPECT_EQ(sink.status_, 200);
  std::string joined;
  // Only the joined text is compared, as the body may arrive split in other places than the
  // server's writes.
  for (const auto& p : sink.pieces_) joined += p;
  EXPECT_EQ(joined, "one\ntwo\n");
}

// Without the last chunk the answer is incomplete, so Send fails although status and "half"
// already reached the sink. Sinks must expect an error after partial data.
TEST(TransportTest, ACutStreamIsAnError) {
  FakeServer server;
  server.Handle("/cut", [](const testing::RecordedRequest&, testing::Responder& w) {
    w.Start(200);
    w.Write("half");
    w.Cut();
  });
  GateSink sink;
  Error err = Send(Request{.url = server.url() + "/cut"}, {}, sink);
  EXPECT_FALSE(err.ok());
  EXPECT_EQ(sink.pieces_.size(), 1u);
}

}  // namespace
}  // namespace korvane::httpclient
