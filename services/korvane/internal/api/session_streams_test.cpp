// An open event stream belongs to the session of the token it was opened
// with: every way of ending that session closes it, and only its own
// streams; the access token may expire meanwhile. Standalone, through the
// real route table over sockets. (Across instances: test/e2e.)
#include <functional>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pkg/auth/jwt.h"
#include "services/korvane/internal/api/route_table_fixture.h"

namespace korvane::api {
namespace {

using nlohmann::json;
using namespace api::testing;

// One open stream on the caller's own channel.
class OpenStream {
 public:
  static OpenStream Open(int port, const std::string& user_id, const std::string& token) {
    auto conn = http::testing::Connection::Dial(port);
    EXPECT_TRUE(conn) << conn.error().message();
    http::Headers headers;
    headers.Set("Authorization", "Bearer " + token);
    EXPECT_FALSE(conn->Send(http::testing::FormatRequest("GET", "/api/korvane/events?channel=user:" + user_id, headers)));
    auto head = conn->ReadResponseHead();
    EXPECT_TRUE(head && head->status == 200) << (head ? std::to_string(head->status) : head.error().message());
    auto greeting = conn->ReadChunk();
    EXPECT_TRUE(greeting && greeting->find("connected") != std::string::npos);
    return OpenStream(std::move(*conn));
  }

  // True when the stream ended (its closing chunk or a closed connection)
  // before the read timeout; false when it stayed open and silent.
  bool Ends() {
    for (;;) {
      auto chunk = conn_.ReadChunk();
      if (!chunk) return chunk.error().message() != "read timed out";
      if (chunk->empty()) return true;
    }
  }
  // The next chunk (an event or a keep-alive).
  std::string Next() {
    auto chunk = conn_.ReadChunk();
    return chunk ? *chunk : "";
  }

 private:
  explicit OpenStream(http::testing::Connection conn) : conn_(std::move(conn)) {}
  http::testing::Connection conn_;
};

class SessionStreamsTest : public RouteTableTest {
 protected:
  struct Account {
    std::string email{};
    std::string user_id{};
    std::string first{}, second{};  // two sessions' tokens
  };

  // A fresh account with two sessions, from its own client address.
  static Account NewAccount(int n) {
    Account a{.email = fmt::format("streams{}@example.com", n)};
    const std::string from = From(n);
    Reply r = Call("POST", "/auth/register", json{{"email", a.email}, {"password", kPassword}}.dump(), "", from);
    EXPECT_EQ(r.status, 201) << r.text;
    a.first = r.body["data"]["token"];
    a.user_id = r.body["data"]["user"]["id"];
    a.second = Login(a.email, from);
    return a;
  }
  static std::string From(int n) { return fmt::format("198.51.{}.{}", 10 + n / 200, n % 200 + 1); }
  static std::string SessionOf(const std::string& token) {
    return auth::JWTValidator({.secret = kSecret}).Validate(Context(), token)->session_id;
  }
};

TEST_F(SessionStreamsTest, EveryWayOfEndingASessionClosesItsStreamsOnly) {
  struct Path {
    const char* name;
    // Ends the session of a.first, using a.second where it needs a caller.
    std::function<void(const Account& a, int n)> end;
    bool second_survives;  // the caller's own session stays
  };
  const Path paths[] = {
      {"sign-out",
       [](const Account& a, int n) { EXPECT_EQ(Call("POST", "/auth/logout", "", a.first, From(n)).status, 204); },
       true},
      {"revocation from the session list",
       [](const Account& a, int n) {
         EXPECT_EQ(Call("DELETE", "/auth/sessions/" + SessionOf(a.first), "", a.second, From(n)).status, 204);
       },
       true},
      {"sign out everywhere else",
       [](const Account& a, int n) { EXPECT_EQ(Call("DELETE", "/auth/sessions", "", a.second, From(n)).status, 204); },
       true},
      {"password change",
       [](const Account& a, int n) {
         Reply r = Call("POST", "/auth/change-password",
                        json{{"currentPassword", kPassword}, {"newPassword", "N3w-Password"}}.dump(), a.second, From(n));
         EXPECT_EQ(r.status, 204) << r.text;
       },
       true},
      {"password reset",
       [](const Account& a, int n) {
         ASSERT_EQ(Call("POST", "/auth/forgot-password", json{{"email", a.email}}.dump(), "", From(n)).status, 200);
         Reply r = Call("POST", "/auth/reset-password",
                        json{{"email", a.email}, {"token", sender_->LastCodeTo(a.email)}, {"newPassword", "N3w-Password"}}
                            .dump(),
                        "", From(n));
         EXPECT_EQ(r.status, 200) << r.text;
       },
       false},
      {"the mailbox's owner taking the unverified account over",
       [](const Account& a, int n) {
         ASSERT_EQ(Call("POST", "/auth/otp/send", json{{"email", a.email}}.dump(), "", From(n)).status, 200);
         Reply r = Call("POST", "/auth/otp/verify", json{{"email", a.email}, {"code", sender_->LastCodeTo(a.email)}}.dump(),
                        "", From(n));
         EXPECT_EQ(r.status, 200) << r.text;
       },
       false},
  };
  int n = 0;
  for (const Path& path : paths) {
    SCOPED_TRACE(path.name);
    Account a = NewAccount(++n);
    OpenStream ended = OpenStream::Open(app_->Port(), a.user_id, a.first);
    OpenStream other = OpenStream::Open(app_->Port(), a.user_id, a.second);
    path.end(a, n);
    EXPECT_TRUE(ended.Ends()) << "the ended session's stream closes";
    if (path.second_survives) {
      hub_->SendToUser(a.user_id, realtime::SSEEvent{.type = "generation_started", .job_id = "after"});
      EXPECT_NE(other.Next().find("generation_started"), std::string::npos) << "the caller's own stream stays";
    } else {
      EXPECT_TRUE(other.Ends());
    }
  }
}

TEST_F(SessionStreamsTest, AStreamOutlivesItsAccessTokenButNotItsSession) {
  Account a = NewAccount(100);
  // A token of the same session that is about to expire, signed like the
  // service's own.
  auth::User claims{.id = a.user_id, .email = a.email};
  auto short_lived = auth::GenerateTokenWithSession(kSecret, claims, std::chrono::seconds(1),
                                                    std::string(service::kTokenIssuer), std::string(service::kTokenIssuer),
                                                    SessionOf(a.first), std::chrono::system_clock::now());
  ASSERT_TRUE(short_lived) << short_lived.error().message();
  OpenStream stream = OpenStream::Open(app_->Port(), a.user_id, *short_lived);
  // Wait until the token has expired for certain: the server refuses it.
  for (int i = 0; i < 100 && Call("GET", "/auth/me", "", *short_lived, From(100)).status != 401; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(ErrorMessage(Call("GET", "/auth/me", "", *short_lived, From(100))), "invalid credentials");

  hub_->SendToUser(a.user_id, realtime::SSEEvent{.type = "generation_progress", .job_id = "long"});
  EXPECT_NE(stream.Next().find("generation_progress"), std::string::npos) << "the stream still delivers";
  EXPECT_EQ(Call("POST", "/auth/logout", "", a.first, From(100)).status, 204);
  EXPECT_TRUE(stream.Ends()) << "its session's end ends it";
}

}  // namespace
}  // namespace korvane::api
