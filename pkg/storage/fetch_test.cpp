/*
 * Checks FetchURL against a local fake server: where the body is cut, and which prefix and cause
 * each kind of failure carries.
 */
#include "pkg/storage/fetch.h"

#include <gtest/gtest.h>

#include "pkg/httpclient/errors.h"
#include "pkg/httpclient/testing/fake_server.h"

namespace korvane::storage {
namespace {

using httpclient::testing::FakeServer;
using httpclient::testing::RecordedRequest;
using httpclient::testing::Reply;
using httpclient::testing::Responder;
using std::chrono::milliseconds;

const httpclient::TransferOptions kClient{.timeout = std::chrono::seconds(10)};

TEST(FetchURLTest, ReturnsTheBodyCutAtTheLimit) {
  FakeServer server;
  server.Script("/image", {{.status = 200, .body = "0123456789"}});
  struct Case {
    size_t limit;
    std::string want;
  };
  // Covers a limit above, at and below the ten bytes of the body, and zero, which succeeds with an
  // empty string.
  for (const Case& c : {Case{100, "0123456789"}, Case{10, "0123456789"}, Case{9, "012345678"}, Case{0, ""}}) {
    Result<std::string> body = FetchURL(Context(), kClient, server.url() + "/image", c.limit);
    ASSERT_TRUE(body) << c.limit << ": " << body.error().message();
    EXPECT_EQ(*body, c.want) << c.limit;
  }
}

TEST(FetchURLTest, Failures) {
  FakeServer server;
  server.Script("/missing", {{.status = 404, .body = "gone"}});
  server.Script("/slow", {{.status = 200, .body = "late", .delay = milliseconds(5000)}});
  // Sends a good status and part of a body, then drops the connection. Seven bytes stay below the
  // limit of 100, so the sink does not stop first and the break is seen.
  server.Handle("/broken", [](const RecordedRequest&, Responder& w) {
    w.Start(200);
    w.Write("partial");
    w.Cut();
  });

  Result<std::string> missing = FetchURL(Context(), kClient, server.url() + "/missing", 100);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "fetch: HTTP 404");

  // The scheme is refused as a bad request, hence "create request: " and not "fetch: ".
  Result<std::string> bad_url = FetchURL(Context(), kClient, "file:///etc/passwd", 100);
  ASSERT_FALSE(bad_url);
  EXPECT_TRUE(bad_url.error().message().starts_with("create request: ")) << bad_url.error().message();

  Result<std::string> broken = FetchURL(Context(), kClient, server.url() + "/broken", 100);
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().message().starts_with("read: ")) << broken.error().message();

  // The reply is delayed by 5000 ms against a timeout of 50 ms, so no head has arrived and the
  // prefix is "fetch: "; the timeout is still matchable as the cause.
  Result<std::string> slow = FetchURL(Context(), {.timeout = milliseconds(50)}, server.url() + "/slow", 100);
  ASSERT_FALSE(slow);
  EXPECT_TRUE(slow.error().message().starts_with("fetch: ")) << slow.error().message();
  EXPECT_TRUE(errors::Is(slow.error(), httpclient::ErrTimeout));

  // The context ends before the call, so the cancellation is reported and not the scripted 404.
  auto [ctx, cancel] = WithCancel(Context());
  cancel();
  Result<std::string> canceled = FetchURL(ctx, kClient, server.url() + "/missing", 100);
  ASSERT_FALSE(canceled);
  EXPECT_TRUE(errors::Is(canceled.error(), errors::Canceled));
}

}  // namespace
}  // namespace korvane::storage
