/*
 * Runs the sender end to end against a fake HTTP service, with the real client, renderer and
 * templates. Each test scripts the service's reply, sends a code, and then inspects three things
 * as needed: the request body the service received, the returned Error, and the log records in the
 * memory sink. The Fixture holds all of these, so a test that needs a fresh request count or
 * script makes another one.
 */
#include "services/korvane/internal/adapter/email/notify_sender.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pkg/httpclient/testing/fake_server.h"
#include "pkg/logging/sinks.h"
#include "pkg/notify/errors.h"
#include "services/korvane/internal/email/template_fs.h"

namespace korvane::adapter::email {
namespace {

using httpclient::testing::FakeServer;
using nlohmann::json;

// A sender wired to a local stand-in for the notification service.
struct Fixture {
  // Declared before the sender, so it is destroyed after it and the client's target outlives the
  // client's user.
  FakeServer service;
  std::shared_ptr<logging::MemorySink> sink = std::make_shared<logging::MemorySink>();
  std::unique_ptr<NotifySender> sender;

  Fixture() {
    logging::Config config;
    config.level = logging::Level::Debug;
    config.output = sink;
    logging::Logger logger = logging::New(config);
    // One-millisecond backoff keeps the test that uses up its retries fast.
    auto client = notify::NewClient({.base_url = service.url(), .api_key = "nk_test", .logger = logger,
                                     .backoff = {.initial = std::chrono::milliseconds(1), .max = std::chrono::milliseconds(1)}});
    EXPECT_TRUE(client);
    // The trailing slash in app_url is deliberate input: the link test expects a single slash
    // before "auth".
    auto renderer = korvane::email::NewRendererFromFS(
        emailtemplates::TemplateFS(), "templates",
        {.app_name = "Korvane", .app_url = "https://app.korvane.test/", .support_email = "help@korvane.test"});
    EXPECT_TRUE(renderer);
    sender = std::make_unique<NotifySender>(*client, std::make_shared<const korvane::email::Renderer>(std::move(*renderer)),
                                            NotifySenderOptions{.host = "mail.korvane.test", .from = "noreply@korvane.test"},
                                            logger);
  }

  // Needs at least one received request, since back() on an empty list is undefined.
  json LastRequest() const { return json::parse(service.requests().back().body); }

  // The log records with this message.
  std::vector<json> Logged(std::string_view message) const {
    std::vector<json> out;
    for (const std::string& line : sink->Lines()) {
      json record = json::parse(line);
      if (record["msg"] == message) out.push_back(record);
    }
    return out;
  }
};

// Follows a login code through the request body, the authorization header and the log. A 202 reply
// must count as success, just as the 200 in the link test does.
TEST(NotifySenderTest, SubmitsALoginCode) {
  Fixture f;
  f.service.Script("/email", {{.status = 202, .body = R"({"message_id":"msg_7","status":"queued"})"}});
  ASSERT_FALSE(f.sender->SendAuthCode(Context(), "ann@example.com", "123456", domain::kPurposeLoginOTP));

  json body = f.LastRequest();
  std::vector<std::string> keys;
  for (auto it = body.begin(); it != body.end(); ++it) keys.push_back(it.key());
  // nlohmann::json sorts keys; the order on the wire is checked in the client's tests.
  EXPECT_EQ(keys, (std::vector<std::string>{"content", "from", "meta", "options", "to"}));
  EXPECT_EQ(body["to"], "ann@example.com");
  EXPECT_EQ(body["from"], "noreply@korvane.test");
  EXPECT_EQ(body["content"]["subject"], "Your Korvane sign in code");
  EXPECT_NE(body["content"]["html"].get<std::string>().find("123456"), std::string::npos);
  // The newlines on both sides require the code to stand on a line of its own in the plain text.
  EXPECT_NE(body["content"]["text"].get<std::string>().find("\n123456\n"), std::string::npos);
  EXPECT_EQ(body["meta"], json({{"host", "mail.korvane.test"}, {"category", "critical"}, {"tags", {"auth", "login_otp"}}}));
  EXPECT_EQ(body["options"], json({{"idempotency_key", "auth:ann@example.com:login_otp:123456"}}));
  EXPECT_EQ(f.service.requests().back().Header("Authorization"), "Bearer nk_test");

  std::vector<json> queued = f.Logged("email queued via notify");
  // ASSERT rather than EXPECT, because the lines below index the first element.
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(queued[0]["message_id"], "msg_7");
  EXPECT_EQ(queued[0]["component"], "EmailSender");
  // The code travels only to the service, never into the log.
  EXPECT_EQ(f.sink->Text().find("123456"), std::string::npos);
}

// Sends a magic link, a password reset and a verification code through one fixture. The single
// scripted reply answers all three sends.
TEST(NotifySenderTest, LinksCarryTokenAndAddress) {
  Fixture f;
  f.service.Script("/email", {{.status = 200, .body = R"({"message_id":"m","status":"queued"})"}});
  // The token has only unreserved characters, so it appears unchanged in the link; the plus and
  // the at sign in the address are what exercise the escaping.
  const std::string token = "0123456789abcdef0123456789abcdef";
  struct Case {
    const domain::AuthCodePurpose& purpose;
    std::string link;
    std::string label;
  };
  const Case cases[] = {
      {domain::kPurposeMagicLink, "https://app.korvane.test/auth/verify?token=" + token + "&email=ann%2Bx%40example.com",
       "Sign In \u2192"},
      {domain::kPurposePasswordReset, "https://app.korvane.test/auth/reset?token=" + token + "&email=ann%2Bx%40example.com",
       "Reset Password \u2192"},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(f.sender->SendAuthCode(Context(), "ann+x@example.com", token, c.purpose));
    std::string text = f.LastRequest()["content"]["text"];
    EXPECT_NE(text.find(c.label + "\n" + c.link + "\n"), std::string::npos) << text;
    std::string html = f.LastRequest()["content"]["html"];
    // In HTML the ampersand between the query values is written "&amp;", so the raw link would not
    // be found. The expected text is the link up to its first "&", followed by the escaped
    // separator and the parameter name.
    EXPECT_NE(html.find("href=\"" + c.link.substr(0, c.link.find('&')) + "&amp;email="), std::string::npos) << html;
  }
  // E-mail verification says 30 minutes.
  ASSERT_FALSE(f.sender->SendAuthCode(Context(), "ann@example.com", "654321", domain::kPurposeEmailVerify));
  EXPECT_NE(f.LastRequest()["content"]["text"].get<std::string>().find("expires in 30 minutes"), std::string::npos);
}

// A refusal must stay recognizable after SendAuthCode wraps it. The "suppressed" code in the reply
// selects ErrSuppressed, and the same error must not match ErrValidation as well.
TEST(NotifySenderTest, ServiceRefusalsKeepTheirKind) {
  Fixture f;
  f.service.Script("/email", {{.status = 422, .body = R"({"error":"recipient is suppressed","code":"suppressed"})"}});
  Error err = f.sender->SendAuthCode(Context(), "gone@example.com", "123456", domain::kPurposeLoginOTP);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "send email: notify api error (status 422): [suppressed] recipient is suppressed");
  EXPECT_TRUE(errors::Is(err, notify::ErrSuppressed));
  EXPECT_FALSE(errors::Is(err, notify::ErrValidation));
  // The failure is logged once by the sender, with the address and purpose needed to trace it.
  std::vector<json> failed = f.Logged("failed to send email via notify");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["level"], "ERROR");
  EXPECT_EQ(failed[0]["to"], "gone@example.com");
  EXPECT_EQ(failed[0]["purpose"], "login_otp");
}

// Covers two replies that give no error code: a 400 whose body is not JSON, and a 503 that
// persists through the retries.
TEST(NotifySenderTest, NonJSONRefusalAndExhaustedRetries) {
  Fixture f;
  f.service.Script("/email", {{.status = 400, .body = "<html>bad gateway config</html>"}});
  Error bad = f.sender->SendAuthCode(Context(), "a@example.com", "123456", domain::kPurposeLoginOTP);
  ASSERT_TRUE(bad);
  // With no JSON to parse, the raw body becomes the message and the code stays empty; the status
  // 400 alone leads to ErrValidation.
  EXPECT_EQ(bad.message(), "send email: notify api error (status 400): <html>bad gateway config</html>");
  EXPECT_TRUE(errors::Is(bad, notify::ErrValidation));
  // The typed error must still be reachable through the "send email" wrapping. The null check has
  // to abort the test, as the next line dereferences the pointer.
  const notify::APIError* api = notify::AsAPIError(bad);
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(api->code, "");

  // A second fixture starts the request count at zero.
  Fixture down;
  down.service.Script("/email", {{.status = 503, .body = R"({"error":"maintenance"})"}});
  Error err = down.sender->SendAuthCode(Context(), "a@example.com", "123456", domain::kPurposeLoginOTP);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "send email: request failed after 3 retries: HTTP 503");
  // One first attempt plus three retries makes four requests.
  EXPECT_EQ(down.service.request_count(), 4u);
}

// A purpose without a template fails while rendering, before the client is used, so the service
// sees no request and the error carries the "render email" prefix instead of "send email".
TEST(NotifySenderTest, UnknownPurposeIsALoggedRenderFailure) {
  Fixture f;
  Error err = f.sender->SendAuthCode(Context(), "a@example.com", "123456", domain::AuthCodePurpose("unheard_of"));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "render email unheard_of: unknown email purpose \"unheard_of\"");
  EXPECT_EQ(f.Logged("failed to render email template").size(), 1u);
  EXPECT_EQ(f.service.request_count(), 0u);
}

}  // namespace
}  // namespace korvane::adapter::email
