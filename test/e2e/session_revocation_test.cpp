// Two service instances on one PostgreSQL and one Redis: a session ended
// on one instance ends everywhere at once. The other instance closes the
// session's event streams and refuses its token, although it had the
// session in its cache a moment before. A stream ticket made on one
// instance opens a stream on the other, once, and that stream too belongs
// to the ticket's session.
#include <functional>
#include <map>
#include <optional>
#include <thread>
#include <utility>
#include <vector>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <pqxx/nontransaction>
#include <pqxx/result>

#include "pkg/database/pool.h"
#include "pkg/http/testing/client.h"
#include "test/e2e/process.h"
#include "test/support/database_fixtures.h"

namespace korvane::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kSecret = "session-revocation-secret-0123456789abcdef";
constexpr const char* kPassword = "Correct-Horse-7";

http::Headers Bearer(const std::string& token) {
  http::Headers headers;
  headers.Set("Authorization", "Bearer " + token);
  return headers;
}

class SessionRevocationTest : public testsupport::OwnServersTest {
 public:  // the table's cases reach in
  void SetUp() override {
    OwnServersTest::SetUp();
    if (HasFatalFailure()) return;
    for (int* port : {&port_a_, &port_b_}) {
      *port = FreePort();
      instances_.push_back(std::make_unique<ServerProcess>(
          KORVANE_BINARY, std::vector<std::string>{},
          std::map<std::string, std::string>{{"SERVER_HOST", "127.0.0.1"},
                                             {"SERVER_PORT", std::to_string(*port)},
                                             {"APP_ENVIRONMENT", "production"},
                                             {"LOG_LEVEL", "warn"},
                                             {"JWT_SECRET", kSecret},
                                             {"DATABASE_URL", database_url_},
                                             {"REDIS_URL", redis_->URL()}}));
      ASSERT_TRUE(WaitHealthy(*port, 60s)) << instances_.back()->Output();
    }
    auto pool = database::Connect(Context::Background(), database_url_, {});
    ASSERT_TRUE(pool) << pool.error().message();
    pool_ = *pool;
  }

  struct Account {
    std::string email{};
    std::string user_id{};
    std::string first{}, second{};  // two sessions' tokens
  };

  // Registers on A and signs in a second time on B.
  Account NewAccount(const std::string& email) {
    Account a{.email = email};
    http::testing::Client on_a(port_a_, 60s);
    json credentials = {{"email", email}, {"password", kPassword}};
    auto registered = on_a.Post("/api/korvane/auth/register", credentials.dump());
    EXPECT_TRUE(registered && registered->status == 201) << (registered ? registered->body : "");
    if (!registered || registered->status != 201) return a;
    json data = json::parse(registered->body)["data"];
    a.first = data["token"];
    a.user_id = data["user"]["id"];
    auto login = http::testing::Client(port_b_, 60s).Post("/api/korvane/auth/login", credentials.dump());
    EXPECT_TRUE(login && login->status == 200);
    if (login && login->status == 200) a.second = json::parse(login->body)["data"]["token"];
    return a;
  }

  // The newest code or link token sent to the address, read the way only a
  // test may.
  std::string LastCode(const std::string& email) {
    std::string code;
    EXPECT_FALSE(pool_->Run(Context::Background(), [&](pqxx::connection_base& c) {
      pqxx::result rows = pqxx::nontransaction(c).exec_params(
          "SELECT code FROM auth_codes WHERE email = $1 ORDER BY created_at DESC LIMIT 1", email);
      if (!rows.empty()) code = rows[0][0].c_str();
    }));
    return code;
  }

  int Status(int port, const std::string& method, const std::string& path, const std::string& token,
             const json& body = json()) {
    http::testing::Client client(port, 60s);
    http::Headers headers = token.empty() ? http::Headers() : Bearer(token);
    if (!body.is_null()) headers.Set("Content-Type", "application/json");
    auto response = client.Do(method, "/api/korvane" + path, headers, body.is_null() ? "" : body.dump());
    EXPECT_TRUE(response) << response.error().message();
    return response ? response->status : 0;
  }

  // A stream on the user's channel, open on `port`, greeted.
  http::testing::Connection OpenStream(int port, const Account& a, const std::string& token) {
    auto conn = http::testing::Connection::Dial(port, 10s);
    EXPECT_TRUE(conn);
    EXPECT_FALSE(conn->Send(http::testing::FormatRequest("GET", "/api/korvane/events?channel=user:" + a.user_id,
                                                         Bearer(token))));
    auto head = conn->ReadResponseHead();
    EXPECT_TRUE(head && head->status == 200);
    auto greeting = conn->ReadChunk();
    EXPECT_TRUE(greeting && greeting->find("connected") != std::string::npos);
    return std::move(*conn);
  }

  // A stream ticket for the channel, asked of the instance on `port`.
  std::string Ticket(int port, const std::string& token, const std::string& channel) {
    http::testing::Client client(port, 60s);
    http::Headers headers = Bearer(token);
    headers.Set("Content-Type", "application/json");
    auto answer = client.Do("POST", "/api/korvane/events/ticket", headers, json{{"channel", channel}}.dump());
    EXPECT_TRUE(answer && answer->status == 201) << (answer ? answer->body : answer.error().message());
    if (!answer || answer->status != 201) return "";
    return json::parse(answer->body)["data"]["ticket"];
  }

  // A stream request with a ticket and no Authorization header: the
  // answer's status, and the connection, left open when it is 200.
  std::pair<int, http::testing::Connection> OpenWithTicket(int port, const std::string& channel,
                                                           const std::string& ticket) {
    auto conn = http::testing::Connection::Dial(port, 10s);
    EXPECT_TRUE(conn);
    EXPECT_FALSE(conn->Send(http::testing::FormatRequest(
        "GET", "/api/korvane/events?channel=" + channel + "&ticket=" + ticket, http::Headers())));
    auto head = conn->ReadResponseHead();
    EXPECT_TRUE(head);
    return {head ? head->status : 0, std::move(*conn)};
  }

  // True when the stream ended before the read timeout.
  static bool Ends(http::testing::Connection& conn) {
    for (;;) {
      auto chunk = conn.ReadChunk();
      if (!chunk) return chunk.error().message() != "read timed out";
      if (chunk->empty()) return true;
    }
  }

  int port_a_ = 0, port_b_ = 0;
  std::vector<std::unique_ptr<ServerProcess>> instances_;
  std::shared_ptr<database::Pool> pool_;
};

TEST_F(SessionRevocationTest, EveryWayOfEndingASessionOnOneInstanceEndsItOnTheOther) {
  struct Path {
    const char* name;
    // Ends the session of a.first on instance A, using a.second where a
    // caller is needed.
    std::function<void(SessionRevocationTest& t, const Account& a)> end;
  };
  const Path paths[] = {
      {"sign-out", [](auto& t, const Account& a) { EXPECT_EQ(t.Status(t.port_a_, "POST", "/auth/logout", a.first), 204); }},
      {"revocation from the session list",
       [](auto& t, const Account& a) {
         // The session list names the sessions; the other one is first's.
         http::testing::Client client(t.port_a_, 60s);
         auto list = client.Get("/api/korvane/auth/sessions", Bearer(a.second));
         ASSERT_TRUE(list && list->status == 200);
         int revoked = 0;
         const json sessions = json::parse(list->body)["data"];
         for (const json& s : sessions) {
           if (!s["isCurrent"].get<bool>()) {
             EXPECT_EQ(t.Status(t.port_a_, "DELETE", "/auth/sessions/" + s["id"].get<std::string>(), a.second), 204);
             ++revoked;
           }
         }
         ASSERT_EQ(revoked, 1) << list->body;
       }},
      {"sign out everywhere else",
       [](auto& t, const Account& a) { EXPECT_EQ(t.Status(t.port_a_, "DELETE", "/auth/sessions", a.second), 204); }},
      {"password change",
       [](auto& t, const Account& a) {
         EXPECT_EQ(t.Status(t.port_a_, "POST", "/auth/change-password", a.second,
                            {{"currentPassword", kPassword}, {"newPassword", "N3w-Horse-8"}}),
                   204);
       }},
      {"password reset",
       [](auto& t, const Account& a) {
         ASSERT_EQ(t.Status(t.port_a_, "POST", "/auth/forgot-password", "", {{"email", a.email}}), 200);
         EXPECT_EQ(t.Status(t.port_a_, "POST", "/auth/reset-password", "",
                            {{"email", a.email}, {"token", t.LastCode(a.email)}, {"newPassword", "N3w-Horse-8"}}),
                   200);
       }},
      {"the mailbox's owner taking the unverified account over",
       [](auto& t, const Account& a) {
         ASSERT_EQ(t.Status(t.port_a_, "POST", "/auth/otp/send", "", {{"email", a.email}}), 200);
         EXPECT_EQ(t.Status(t.port_a_, "POST", "/auth/otp/verify", "", {{"email", a.email}, {"code", t.LastCode(a.email)}}),
                   200);
       }},
  };
  int n = 0;
  for (const Path& path : paths) {
    SCOPED_TRACE(path.name);
    Account a = NewAccount("ann" + std::to_string(++n) + "@example.com");
    ASSERT_FALSE(a.second.empty());
    // B has the session in its cache and a stream open with it.
    ASSERT_EQ(Status(port_b_, "GET", "/auth/me", a.first), 200);
    http::testing::Connection stream = OpenStream(port_b_, a, a.first);
    path.end(*this, a);
    ASSERT_TRUE(Ends(stream)) << "the stream on the other instance closes";
    // The notice that closed the stream dropped the cached session first.
    EXPECT_EQ(Status(port_b_, "GET", "/auth/me", a.first), 401) << "the other instance refuses the token at once";
  }
}

TEST_F(SessionRevocationTest, AStreamTicketFromOneInstanceOpensOnceOnTheOther) {
  Account a = NewAccount("tickets@example.com");
  ASSERT_FALSE(a.second.empty());
  const std::string channel = "user:" + a.user_id;

  auto [status, stream] = OpenWithTicket(port_b_, channel, Ticket(port_a_, a.first, channel));
  ASSERT_EQ(status, 200);
  auto greeting = stream.ReadChunk();
  EXPECT_TRUE(greeting && greeting->find("connected") != std::string::npos);

  // Used at once on both instances, a ticket opens exactly one stream.
  const std::string raced = Ticket(port_b_, a.second, channel);
  std::vector<std::optional<std::pair<int, http::testing::Connection>>> tries(6);
  std::vector<std::thread> users;
  for (size_t i = 0; i < tries.size(); i++) {
    users.emplace_back([&, i] { tries[i].emplace(OpenWithTicket(i % 2 ? port_a_ : port_b_, channel, raced)); });
  }
  for (auto& t : users) t.join();
  int opened = 0;
  for (const auto& t : tries) {
    opened += t->first == 200;
    EXPECT_TRUE(t->first == 200 || t->first == 401) << t->first;
  }
  EXPECT_EQ(opened, 1);

  // The stream B opened by ticket ends with the ticket's session, ended on A.
  EXPECT_EQ(Status(port_a_, "POST", "/auth/logout", a.first), 204);
  EXPECT_TRUE(Ends(stream)) << "the ticket's stream on the other instance closes";
}

}  // namespace
}  // namespace korvane::e2e
