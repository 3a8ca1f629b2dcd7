// Sign-in by e-mailed code through the whole service: the notification
// settings point at a local stand-in for the notification service, the code
// is read from the e-mail it received, and the code signs the user in.
#include <chrono>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pkg/http/testing/client.h"
#include "pkg/httpclient/testing/fake_server.h"
#include "test/e2e/process.h"

namespace korvane::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kEmail = "reader@example.com";

// The first line of the text that is exactly six digits, "" when none.
std::string CodeLine(const std::string& text) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // The whole line must be the code: "482913" matches, while "Code: 482913" is too long and
    // "48291a" has a letter. An empty line fails on its size.
    if (line.size() == 6 && line.find_first_not_of("0123456789") == std::string::npos) return line;
  }
  return "";
}

// Both tests share these settings and differ only in the key: a non-empty one makes the server
// send, an empty one makes it only log. The "production" value underlies the checks for missing
// preview pages and for a log without the code. ServerProcess inherits nothing, so settings of the
// machine running the tests cannot interfere.
std::map<std::string, std::string> Environment(int port, const std::string& notify_url, const std::string& key) {
  return {{"SERVER_HOST", "127.0.0.1"},
          {"SERVER_PORT", std::to_string(port)},
          {"APP_ENVIRONMENT", "production"},
          {"JWT_SECRET", "email-flow-secret-0123456789abcdef"},
          {"NOTIFY_URL", notify_url},
          {"NOTIFY_API_KEY", key},
          {"NOTIFY_HOST", "mail.korvane.test"},
          {"NOTIFY_FROM", "noreply@korvane.test"},
          {"APP_NAME", "Korvane"},
          {"APP_URL", "https://app.korvane.test"}};
}

TEST(EmailFlowTest, CodeFromTheSentEmailSignsIn) {
  httpclient::testing::FakeServer notify;
  // The answer is scripted before the server starts, so it is in place when the first e-mail is
  // sent.
  notify.Script("/email", {{.status = 202, .body = R"({"message_id":"msg_1","status":"queued"})"}});

  int port = FreePort();
  ServerProcess server(KORVANE_BINARY, {}, Environment(port, notify.url(), "nk_e2e"));
  ASSERT_TRUE(WaitHealthy(port, 20s)) << server.Output();

  http::testing::Client client(port);
  auto sent = client.Post("/api/korvane/auth/otp/send", json{{"email", kEmail}}.dump());
  ASSERT_TRUE(sent) << sent.error().message();
  ASSERT_EQ(sent->status, 200) << sent->body;

  // Checked right after the reply, so the e-mail must have gone out by the time the client is
  // answered. It also guards the access to element 0 below.
  ASSERT_EQ(notify.request_count("/email"), 1u) << server.Output();
  auto request = notify.requests()[0];
  EXPECT_EQ(request.Header("Authorization"), "Bearer nk_e2e");
  json mail = json::parse(request.body);
  EXPECT_EQ(mail["to"], kEmail);
  EXPECT_EQ(mail["from"], "noreply@korvane.test");
  EXPECT_EQ(mail["content"]["subject"], "Your Korvane sign in code");
  EXPECT_EQ(mail["meta"]["host"], "mail.korvane.test");

  // The code stands on a line of its own in the plain text.
  std::string code = CodeLine(mail["content"]["text"]);
  ASSERT_FALSE(code.empty()) << mail["content"]["text"];
  EXPECT_EQ(mail["options"]["idempotency_key"], std::string("auth:") + kEmail + ":login_otp:" + code);

  auto verified = client.Post("/api/korvane/auth/otp/verify", json{{"email", kEmail}, {"code", code}}.dump());
  ASSERT_TRUE(verified) << verified.error().message();
  ASSERT_EQ(verified->status, 200) << verified->body;
  json session = json::parse(verified->body)["data"];
  EXPECT_EQ(session["user"]["email"], kEmail);

  http::Headers auth;
  // Using the token on a further request shows that it is accepted as a session, beyond merely
  // being present in the verify reply.
  auth.Set("Authorization", "Bearer " + session["token"].get<std::string>());
  auto me = client.Get("/api/korvane/auth/me", auth);
  ASSERT_TRUE(me);
  EXPECT_EQ(me->status, 200) << me->body;

  std::string log = server.Output();
  EXPECT_NE(log.find("email sender initialized (notify)"), std::string::npos) << log;
  EXPECT_NE(log.find("email queued via notify"), std::string::npos) << log;
  // The code is searched with its quotes, as a JSON string value would show it; six bare digits
  // could turn up by chance inside a timestamp or another number.
  EXPECT_EQ(log.find("\"" + code + "\""), std::string::npos) << "the code reached the log";
  EXPECT_EQ(log.find("login_otp:" + code), std::string::npos) << "the code reached the log";
  EXPECT_EQ(log.find("nk_e2e"), std::string::npos) << "the API key reached the log";
  // Outside development there are no preview pages.
  auto preview = client.Get("/dev/emails");
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->status, 404);
}

TEST(EmailFlowTest, WithoutAKeyCodesAreOnlyLogged) {
  httpclient::testing::FakeServer notify;
  int port = FreePort();
  ServerProcess server(KORVANE_BINARY, {}, Environment(port, notify.url(), ""));
  ASSERT_TRUE(WaitHealthy(port, 20s)) << server.Output();

  http::testing::Client client(port);
  auto sent = client.Post("/api/korvane/auth/otp/send", json{{"email", kEmail}}.dump());
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->status, 200) << sent->body;
  // Without a path the count covers requests to every path, so sending to a different one would
  // also fail the test.
  EXPECT_EQ(notify.request_count(), 0u);
  std::string log = server.Output();
  EXPECT_NE(log.find("email sender in log-only mode (NOTIFY_API_KEY not set)"), std::string::npos) << log;
  // The test never learns the code here, so below it looks for the quoted field name "code"
  // instead. This message does not match that search, since its word code has no quotes around it.
  EXPECT_NE(log.find("email not sent, code logged"), std::string::npos) << log;
  // Production: the line is there without the code.
  EXPECT_EQ(log.find("\"code\""), std::string::npos) << log;
}

}  // namespace
}  // namespace korvane::e2e
