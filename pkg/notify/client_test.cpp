/*
 * Runs the notification client against a FakeServer. The server tests script replies for a path,
 * build a client for that server, make a call, and then check the returned value or error together
 * with the requests the server recorded. Replies have to be scripted before the call that consumes
 * them. The last test needs no server, because NewClient refuses its configurations before any
 * request exists.
 */
#include "pkg/notify/client.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pkg/httpclient/testing/fake_server.h"

namespace korvane::notify {
namespace {

using httpclient::testing::FakeServer;
using httpclient::testing::Reply;

// The base URL gets a trailing slash while the scripts are keyed by paths such as "/email", so the
// tests using this helper also cover joining the two without a doubled slash. The 1 to 2 ms
// backoff keeps the retry tests quick; max_retries stays 0, which selects the default of 3.
std::shared_ptr<const Client> NewTestClient(const FakeServer& server) {
  Result<std::shared_ptr<const Client>> client =
      NewClient({.base_url = server.url() + "/", .api_key = "nk_secret", .backoff = {.initial = std::chrono::milliseconds(1), .max = std::chrono::milliseconds(2)}});
  EXPECT_TRUE(client) << client.error().message();
  return *client;
}

TEST(NotifyClientTest, SendsTheRequestRecord) {
  FakeServer server;
  server.Script("/email", {{.status = 202, .body = R"({"message_id":"msg_1","status":"queued"})"}});
  auto client = NewTestClient(server);

  // reply_to, cc, bcc and content.text stay unset. The body is later compared as one whole string,
  // so a key written for any of them would fail the test.
  SendRequest request{.to = "a@example.com", .from = "noreply@example.com",
                      .content = {.subject = "Hi", .html = "<p>Hi</p>"},
                      .meta = {.host = "mail.example.com", .category = "critical", .tags = {"auth", "login_otp"}},
                      .options = {.idempotency_key = "k"}};
  Result<SendResponse> sent = client->SendEmail(Context(), request);
  ASSERT_TRUE(sent) << sent.error().message();
  EXPECT_EQ(sent->message_id, "msg_1");
  EXPECT_EQ(sent->status, "queued");

  // Stops the test here if nothing was recorded, since the next line indexes the first request.
  ASSERT_EQ(server.requests().size(), 1u);
  const auto recorded = server.requests()[0];
  EXPECT_EQ(recorded.method, "POST");
  EXPECT_EQ(recorded.Header("Authorization"), "Bearer nk_secret");
  EXPECT_EQ(recorded.Header("Content-Type"), "application/json");
  // Keys in order; empty texts left out.
  EXPECT_EQ(recorded.body,
            R"({"to":"a@example.com","from":"noreply@example.com","content":{"subject":"Hi","html":"<p>Hi</p>"},)"
            R"("meta":{"host":"mail.example.com","category":"critical","tags":["auth","login_otp"]},)"
            R"("options":{"idempotency_key":"k"}})");
}

// The kind starts from the status and a known code in the body replaces it: 422 alone gives
// ErrValidation, 422 with "suppressed" gives ErrSuppressed. The 401 and 403 rows carry no code, so
// the status decides and the message has no bracketed part.
TEST(NotifyClientTest, ErrorAnswersKeepTheirKind) {
  struct Case {
    int status;
    std::string body;
    Error kind;
    std::string message;
  };
  // The second row sends "details", which must not show up in the message. The third is not JSON,
  // so its raw body becomes the message.
  const Case cases[] = {
      {422, R"({"error":"recipient is suppressed","code":"suppressed"})", ErrSuppressed,
       "notify api error (status 422): [suppressed] recipient is suppressed"},
      {422, R"({"error":"subject is required","code":"invalid","details":{"subject":"required"}})", ErrValidation,
       "notify api error (status 422): [invalid] subject is required"},
      {400, "bad request, not JSON", ErrValidation, "notify api error (status 400): bad request, not JSON"},
      {404, R"({"error":"no such sender","code":"from_not_found"})", ErrFromNotFound,
       "notify api error (status 404): [from_not_found] no such sender"},
      {404, R"({"error":"no such host","code":"host_not_found"})", ErrHostNotFound,
       "notify api error (status 404): [host_not_found] no such host"},
      {401, R"({"error":"bad key"})", ErrUnauthorized, "notify api error (status 401): bad key"},
      {403, R"({"error":"not yours"})", ErrForbidden, "notify api error (status 403): not yours"},
  };
  for (const Case& c : cases) {
    // A new server per case keeps the request count below at exactly this case's calls.
    FakeServer server;
    server.Script("/email", {{.status = c.status, .body = c.body}});
    auto client = NewTestClient(server);
    Result<SendResponse> sent = client->SendEmail(Context(), SendRequest{.to = "a@example.com"});
    ASSERT_FALSE(sent) << c.body;
    EXPECT_EQ(sent.error().message(), c.message);
    EXPECT_TRUE(errors::Is(sent.error(), c.kind)) << c.body;
    // ErrValidation is the fallback for other 4xx statuses, so a more specific kind has to replace
    // it rather than be added beside it.
    if (c.kind != ErrValidation) {
      EXPECT_FALSE(errors::Is(sent.error(), ErrValidation)) << c.body;
    }
    const APIError* api = AsAPIError(sent.error());
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(api->status_code, c.status);
    EXPECT_EQ(server.request_count(), 1u) << "4xx answers are not retried";
  }
}

// The default of 3 retries means 1 + 3 = 4 requests. The single scripted 503 answers all four, and
// the final error is the HTTP client's own text, not an APIError message.
TEST(NotifyClientTest, ServerErrorsAreRetriedThenFail) {
  FakeServer server;
  server.Script("/email", {{.status = 503, .body = "unavailable"}});
  auto client = NewTestClient(server);
  Result<SendResponse> sent = client->SendEmail(Context(), SendRequest{.to = "a@example.com"});
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message(), "request failed after 3 retries: HTTP 503");
  EXPECT_EQ(server.request_count(), 4u);

  // A 503 followed by success is a success.
  FakeServer flaky;
  // Two scripted replies are used in order: the first attempt gets the 503, the retry gets the
  // 200, hence two requests.
  flaky.Script("/email", {{.status = 503}, {.status = 200, .body = R"({"message_id":"m","status":"queued"})"}});
  Result<SendResponse> retried = NewTestClient(flaky)->SendEmail(Context(), SendRequest{});
  ASSERT_TRUE(retried) << retried.error().message();
  EXPECT_EQ(flaky.request_count(), 2u);
}

TEST(NotifyClientTest, MalformedSuccessAndMessageLookup) {
  FakeServer server;
  server.Script("/email", {{.status = 200, .body = "not json"}});
  // The id "msg/1" must travel as one path segment, so its slash is expected as %2F; the id in the
  // reply is unescaped again.
  server.Script("/messages/msg%2F1", {{.status = 200, .body = R"({"id":"msg/1","to":"a@example.com","status":"sent"})"}});
  auto client = NewTestClient(server);
  Result<SendResponse> sent = client->SendEmail(Context(), SendRequest{});
  ASSERT_FALSE(sent);
  // Only the prefix is fixed, because the JSON parser's own wording follows it.
  EXPECT_TRUE(sent.error().message().starts_with("unmarshal response: ")) << sent.error().message();

  Result<Message> message = client->GetMessage(Context(), "msg/1");
  ASSERT_TRUE(message) << message.error().message();
  EXPECT_EQ(message->id, "msg/1");
  EXPECT_EQ(message->status, "sent");
  EXPECT_EQ(server.requests().back().method, "GET");
  // A GET carries no body, so no content type is expected.
  EXPECT_EQ(server.requests().back().Header("Content-Type"), "");
}

TEST(NotifyClientTest, RefusesIncompleteConfiguration) {
  struct Case {
    Config config;
    std::string message;
  };
  // Each row breaks one rule: no URL, no key, then a scheme that is not accepted. The last message
  // ends where the specific reason would start, which is why the loop compares prefixes.
  const Case cases[] = {
      {{.api_key = "k"}, "invalid configuration: URL is required"},
      {{.base_url = "https://notify.example.com"}, "invalid configuration: API key is required"},
      {{.base_url = "ftp://notify.example.com", .api_key = "k"}, "invalid configuration: invalid URL: "},
  };
  for (const Case& c : cases) {
    Result<std::shared_ptr<const Client>> client = NewClient(c.config);
    ASSERT_FALSE(client) << c.message;
    EXPECT_TRUE(client.error().message().starts_with(c.message)) << client.error().message();
    EXPECT_TRUE(errors::Is(client.error(), ErrInvalidConfig));
  }
}

}  // namespace
}  // namespace korvane::notify
