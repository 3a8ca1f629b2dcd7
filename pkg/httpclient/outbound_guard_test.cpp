/*
 * Runs guarded fetches against three local servers: one that is not trusted, one trusted by origin
 * and one trusted only below a path. The tests look at the outcome of the fetch and also at the
 * servers' request counts, which show whether a refused request still got through.
 */
#include "pkg/httpclient/outbound_guard.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "pkg/httpclient/errors.h"
#include "pkg/httpclient/testing/fake_server.h"
#include "pkg/httpclient/transport.h"

namespace korvane::httpclient {
namespace {

using testing::FakeServer;

// Every fake listens on 127.0.0.1, so each stands for a host on the
// service's own network unless the guard trusts it.
class OutboundGuardTest : public ::testing::Test {
 protected:
  OutboundGuardTest() {
    internal_.Script("/secret", {{.status = 200, .body = "internal page"}});
    provider_.Script("/video.mp4", {{.status = 200, .body = "provider video"}});
    provider_.Script("/to-internal", {{.status = 302, .headers = {{"Location", internal_.url() + "/secret"}}}});
    // Reaches the same server by name instead of by number, so the refusal has to come from the
    // resolved address and not from the text of the URL.
    provider_.Script("/to-localhost",
                     {{.status = 302, .headers = {{"Location", "http://localhost:" +
                                                                   std::to_string(internal_.port()) + "/secret"}}}});
    storage_.Script("/storage/media/a.png", {{.status = 200, .body = "stored"}});
    storage_.Script("/storagex/a.png", {{.status = 200, .body = "beside"}});
    storage_.Script("/api/korvane/health", {{.status = 200, .body = "api"}});
  }

  std::shared_ptr<const OutboundGuard> Guard(bool allow_private = false) const {
    // The provider is trusted as an origin, so the "/v1" in its URL does not narrow anything and
    // "/video.mp4" is exempt. The storage server is trusted only at or below "/storage".
    return std::make_shared<const OutboundGuard>(OutboundGuardConfig{
        .allow_private = allow_private,
        .trusted_prefixes = {storage_.url() + "/storage"},
        .trusted_origins = {provider_.url() + "/v1"}});
  }

  FakeServer internal_;
  FakeServer provider_;
  FakeServer storage_;
};

TEST_F(OutboundGuardTest, ConnectsOnlyToPublicOrTrustedPlacesOnEveryHop) {
  struct Case {
    std::string url;
    const char* body;  // nullptr: refused
  };
  // The two redirect cases start at a trusted URL and must fail at the second hop. The last URL
  // begins with the trusted prefix as text, but its dot segments lead to "/api/korvane/health",
  // outside that prefix.
  const Case cases[] = {
      {internal_.url() + "/secret", nullptr},
      {"http://localhost:" + std::to_string(internal_.port()) + "/secret", nullptr},
      {provider_.url() + "/video.mp4", "provider video"},
      {provider_.url() + "/to-internal", nullptr},
      {provider_.url() + "/to-localhost", nullptr},
      {storage_.url() + "/storage/media/a.png", "stored"},
      {storage_.url() + "/storagex/a.png", nullptr},
      {storage_.url() + "/storage/../api/korvane/health", nullptr},
  };
  for (const Case& c : cases) {
    Result<Response> res = Fetch(Request{.url = c.url}, {.guard = Guard()});
    if (c.body == nullptr) {
      ASSERT_FALSE(res) << c.url;
      EXPECT_TRUE(errors::Is(res.error(), ErrAddressNotAllowed)) << c.url << ": " << res.error().message();
    } else {
      ASSERT_TRUE(res) << c.url << ": " << res.error().message();
      EXPECT_EQ(res->body, c.body) << c.url;
    }
  }
  // Zero requests prove that the connection was refused before anything was sent, also after a
  // redirect; an error alone would not show that.
  EXPECT_EQ(internal_.request_count(), 0u);
  EXPECT_EQ(storage_.request_count("/storagex/a.png"), 0u);
  EXPECT_EQ(storage_.request_count("/api/korvane/health"), 0u);
}

TEST_F(OutboundGuardTest, APooledConnectionIsNotReusedUnchecked) {
  // An unguarded call leaves a keep-alive connection to the internal host in
  // this thread's transfer slot; the guarded call must not ride on it.
  Result<Response> open = Fetch(Request{.url = internal_.url() + "/secret"}, {});
  ASSERT_TRUE(open) << open.error().message();
  Result<Response> guarded = Fetch(Request{.url = internal_.url() + "/secret"}, {.guard = Guard()});
  ASSERT_FALSE(guarded);
  EXPECT_TRUE(errors::Is(guarded.error(), ErrAddressNotAllowed)) << guarded.error().message();
  // The one request is that of the unguarded call.
  EXPECT_EQ(internal_.request_count(), 1u);
}

TEST_F(OutboundGuardTest, AllowPrivateLetsLocalStandInsThrough) {
  // Follows the same redirect that the table above expects to be refused; only the flag differs.
  Result<Response> res = Fetch(Request{.url = provider_.url() + "/to-internal"}, {.guard = Guard(true)});
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(res->body, "internal page");
}

}  // namespace
}  // namespace korvane::httpclient
