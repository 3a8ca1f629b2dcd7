// What the end-to-end tests do as a signed-in client: sign in with a
// password, and follow a live event stream one "data: " record at a time
// (keep-alive comments are skipped).
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "pkg/errors/error.h"
#include "pkg/http/testing/client.h"

namespace korvane::e2e {

// How long a flow's client waits for an answer. Signing in hashes the
// password at full cost on handler threads that yield to everything else,
// so on a busy machine one answer can take many seconds; a test must not
// fail for that.
inline constexpr std::chrono::seconds kAnswerTimeout{60};

struct SignedIn {
  std::string user_id{};
  http::Headers auth{};  // "Authorization: Bearer <token>"
};

// POST /api/korvane/auth/login; fails unless it answers 200.
inline Result<SignedIn> SignIn(http::testing::Client& client, std::string_view email, std::string_view password) {
  auto login = client.Post("/api/korvane/auth/login", nlohmann::json{{"email", email}, {"password", password}}.dump());
  if (!login) return Fail(login.error());
  if (login->status != 200) return Fail(errors::Newf("login answered {}: {}", login->status, login->body));
  nlohmann::json session = nlohmann::json::parse(login->body)["data"];
  SignedIn out{.user_id = session["user"]["id"]};
  out.auth.Set("Authorization", "Bearer " + session["token"].get<std::string>());
  return out;
}

class EventStream {
 public:
  // Opens /api/korvane/events on the channel and reads the "connected"
  // greeting; fails unless the stream answers 200 and greets.
  static Result<EventStream> Open(int port, std::string_view channel, const http::Headers& auth,
                                  std::chrono::milliseconds timeout) {
    Result<http::testing::Connection> conn = http::testing::Connection::Dial(port, timeout);
    if (!conn) return Fail(conn.error());
    if (Error err = conn->Send(
            http::testing::FormatRequest("GET", "/api/korvane/events?channel=" + std::string(channel), auth))) {
      return Fail(err);
    }
    auto head = conn->ReadResponseHead();
    if (!head) return Fail(head.error());
    if (head->status != 200) return Fail(errors::Newf("event stream answered {}", head->status));
    EventStream stream(std::move(*conn));
    Result<nlohmann::json> greeting = stream.Next();
    if (!greeting) return Fail(greeting.error());
    if ((*greeting)["type"] != "connected") return Fail(errors::Newf("first event: {}", greeting->dump()));
    return stream;
  }

  Result<nlohmann::json> Next() {
    for (;;) {
      size_t end = buffer_.find("\n\n");
      if (end != std::string::npos) {
        std::string record = buffer_.substr(0, end);
        buffer_.erase(0, end + 2);
        if (!record.starts_with("data: ")) continue;
        return nlohmann::json::parse(record.substr(6));
      }
      Result<std::string> chunk = conn_.ReadChunk();
      if (!chunk) return Fail(chunk.error());
      buffer_ += *chunk;
    }
  }

  void Close() { conn_.Close(); }

 private:
  explicit EventStream(http::testing::Connection conn) : conn_(std::move(conn)) {}

  http::testing::Connection conn_;
  std::string buffer_;
};

}  // namespace korvane::e2e
