// The service's edge as an outside client meets it: uploads to the built-in
// store checked from their head, stored files served inert, the start-up
// line of the store's budget, client-chosen request identifiers, work that
// no provider could do, and chat messages shown under the sender's display
// name only.
#include <signal.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pkg/http/testing/client.h"
#include "test/e2e/client_session.h"
#include "test/e2e/process.h"
#include "test/e2e/relay.h"

namespace korvane::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kPassword = "Correct-Horse-Battery-9";

// Every test runs against its own server process on its own port, so nothing an earlier test
// stored or registered is there. TearDown checks the exit too, which makes a clean shutdown part
// of each test's result.
class EdgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = FreePort();
    // No provider at all: chat posts queue nothing.
    std::map<std::string, std::string> env = StandaloneEnv(port_, "http://127.0.0.1:1", "seed@example.com", kPassword);
    // Taking the key out is what the 503 answers in
    // WorkNoProviderCouldDoIsRefusedNamingTheSettings rest on; erase does nothing if the key is
    // absent.
    env.erase("LAOZHANG_API_KEY");
    // 1048576 is 1 << 20. The upload test looks for this number in the start-up output and later
    // sends a body of just this size, so the three places must change together.
    env["STORAGE_MEMORY_MAX_BYTES"] = "1048576";
    server_ = std::make_unique<ServerProcess>(KORVANE_BINARY, std::vector<std::string>{}, env);
    // The process is created before this check because gtest runs TearDown even when SetUp fails
    // fatally, and TearDown uses server_ without a null test.
    ASSERT_TRUE(WaitHealthy(port_, 20s)) << server_->Output();
  }

  void TearDown() override {
    server_->Signal(SIGTERM);
    // Wait gives nullopt if the server had to be killed after 20 seconds, and 128 + 15 = 143 if
    // SIGTERM ended it unhandled. Neither equals 0, so both fail here.
    EXPECT_EQ(server_->Wait(20s), 0) << server_->Output();
  }

  // Registers an account and returns its bearer header.
  http::Headers Register(const std::string& email, const std::string& name) {
    http::testing::Client client(port_);
    json body{{"email", email}, {"password", kPassword}};
    // An empty name is left out of the request altogether, not sent as "". The chat test relies on
    // this to get an account without a display name.
    if (!name.empty()) body["name"] = name;
    auto reply = client.Post("/api/korvane/auth/register", body.dump());
    // EXPECT is used because gtest's ASSERT macros only work in functions returning void. After a
    // failure the caller gets empty headers, so its later requests carry no Authorization.
    EXPECT_TRUE(reply && reply->status == 201) << (reply ? reply->body : reply.error().message());
    http::Headers auth;
    if (reply && reply->status == 201) {
      auth.Set("Authorization", "Bearer " + json::parse(reply->body)["data"]["token"].get<std::string>());
    }
    return auth;
  }

  int port_ = 0;
  std::unique_ptr<ServerProcess> server_;
};

TEST_F(EdgeTest, UploadsAreCheckedFromTheirHeadAndServedInert) {
  EXPECT_NE(server_->Output().find("\"max_bytes\":1048576"), std::string::npos) << server_->Output();

  // An unsigned 100 MiB upload is answered without a byte of its body.
  auto raw = http::testing::Connection::Dial(port_);
  ASSERT_TRUE(raw);
  // Send yields an error, so false means the head went out. It promises 104857600 bytes (100 x
  // 1048576) and none follow: a server that read the body before deciding would leave ReadResponse
  // without an answer.
  ASSERT_FALSE(raw->Send("PUT /storage/media/x/y.svg HTTP/1.1\r\nHost: localhost\r\nContent-Type: image/svg+xml\r\n"
                         "Content-Length: 104857600\r\n\r\n"));
  auto refused = raw->ReadResponse();
  ASSERT_TRUE(refused) << refused.error().message();
  EXPECT_EQ(refused->status, 403);
  EXPECT_EQ(refused->body, "upload signature required\n");

  http::Headers auth = Register("uploader@example.com", "");
  http::testing::Client client(port_);
  struct Case {
    const char* filename;
    const char* content_type;
    const char* disposition;
  };
  // Both cases upload the same markup, so a difference in Content-Disposition can only come from
  // the file name or the declared type, not from the content. The empty string expects no
  // disposition value for the image.
  const Case cases[] = {
      {"logo.svg", "image/svg+xml", ""},
      {"paper.pdf", "application/pdf", "attachment"},
  };
  for (const Case& c : cases) {
    auto init = client.Post("/api/korvane/media/upload/init",
                            json{{"filename", c.filename}, {"contentType", c.content_type}}.dump(), "application/json",
                            auth);
    ASSERT_TRUE(init && init->status == 200) << (init ? init->body : init.error().message());
    const std::string url = json::parse(init->body)["data"]["uploadURL"];
    // Keeps the path together with its query, which the PUT needs: it sends no Authorization
    // header, and the unsigned PUT above was refused with 403.
    const std::string target = url.substr(url.find("/storage/"));
    http::Headers type;
    type.Set("Content-Type", c.content_type);
    auto put = client.Do("PUT", target, type, "<svg onload=\"alert(document.cookie)\"/>");
    ASSERT_TRUE(put && put->status == 200) << (put ? put->body : put.error().message());

    // Reading back uses the bare path, without the query or an Authorization header. If there were
    // no '?', find would give npos and substr would keep the whole target.
    auto get = client.Get(target.substr(0, target.find('?')));
    ASSERT_TRUE(get) << get.error().message();
    EXPECT_EQ(get->status, 200);
    EXPECT_EQ(get->headers.Get("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(get->headers.Get("Content-Security-Policy"), "sandbox");
    EXPECT_EQ(get->headers.Get("Content-Disposition"), c.disposition) << c.content_type;
  }

  // The store's budget: 1 MiB, nearly nothing of it used yet.
  auto init = client.Post("/api/korvane/media/upload/init",
                          json{{"filename", "big.mp4"}, {"contentType", "video/mp4"}}.dump(), "application/json", auth);
  ASSERT_TRUE(init && init->status == 200);
  const std::string url = json::parse(init->body)["data"]["uploadURL"];
  http::Headers mp4;
  mp4.Set("Content-Type", "video/mp4");
  // The body is 1 << 20 = 1048576 bytes, the whole budget. The two small files stored by the loop
  // already take part of it, so this one cannot fit and must be answered with 507.
  auto full = client.Do("PUT", url.substr(url.find("/storage/")), mp4, std::string(1 << 20, 'v'));
  ASSERT_TRUE(full) << full.error().message();
  EXPECT_EQ(full->status, 507);
  EXPECT_EQ(full->body, "storage full\n");
}

TEST_F(EdgeTest, WorkNoProviderCouldDoIsRefusedNamingTheSettings) {
  http::Headers auth = Register("eager@example.com", "");
  http::testing::Client client(port_);
  struct Case {
    const char* path;
    json body;
  };
  // Each body would be a plausible request if a provider were set, so the refusal is about the
  // settings and not about the input. The nested braces become JSON objects, such as {"prompt":"a
  // fox"}.
  const Case cases[] = {
      {"/api/korvane/generate/image", {{"prompt", "a fox"}}},
      {"/api/korvane/generate/text", {{"prompt", "hello"}}},
      {"/api/korvane/personas", {{"description", "a sailor"}, {"gender", "woman"}}},
  };
  for (const Case& c : cases) {
    auto reply = client.Post(c.path, c.body.dump(), "application/json", auth);
    ASSERT_TRUE(reply) << reply.error().message();
    EXPECT_EQ(reply->status, 503) << c.path << " " << reply->body;
    json error = json::parse(reply->body)["error"];
    EXPECT_EQ(error["code"], "SERVICE_UNAVAILABLE") << c.path;
    EXPECT_EQ(error["message"],
              "generation is not configured: no AI provider is set (LAOZHANG_API_KEY or GEMINI_API_KEY)")
        << c.path;
  }
  // The account is new, so anything in this list could only come from the persona request refused
  // in the loop.
  auto personas = client.Get("/api/korvane/personas", auth);
  ASSERT_TRUE(personas);
  EXPECT_EQ(json::parse(personas->body)["data"].size(), 0u) << "a refused persona is not recorded";
}

TEST_F(EdgeTest, RequestIdentifiersAndChatNames) {
  http::testing::Client client(port_);
  // Sends one request with the given identifier and returns the one in the reply. A failed request
  // gives "", which none of the expectations below accept.
  const auto echoed = [&](const std::string& given) {
    http::Headers headers;
    headers.Set("X-Request-ID", given);
    auto reply = client.Get("/api/korvane/health", headers);
    EXPECT_TRUE(reply) << reply.error().message();
    return reply ? std::string(reply->headers.Get("X-Request-ID")) : std::string();
  };
  EXPECT_EQ(echoed("trace-42.a:b_c"), "trace-42.a:b_c");
  // An unacceptable identifier is replaced, not shortened: 129 characters go in and 36 come out,
  // the length of a UUID in text form. Only the size is compared, because the new value cannot be
  // known beforehand.
  EXPECT_EQ(echoed(std::string(129, 'r')).size(), 36u);
  EXPECT_EQ(echoed("<img src=x>").size(), 36u);

  http::Headers named = Register("named@example.com", "Ann");
  http::Headers unnamed = Register("secret-address@example.com", "");
  // The stream is opened before the first post, so the first message cannot be published before
  // anyone listens. One account follows the channel while both accounts post.
  Result<EventStream> events = EventStream::Open(port_, "channel:general", named, 30s);
  ASSERT_TRUE(events) << events.error().message();
  for (const auto& [auth, shown] : {std::pair{named, "Ann"}, std::pair{unnamed, "Anonymous"}}) {
    auto sent = client.Post("/api/korvane/chat/messages", json{{"content", "hello"}}.dump(), "application/json", auth);
    ASSERT_TRUE(sent) << sent.error().message();
    ASSERT_EQ(sent->status, 200) << sent->body;
    // One event is read per post before the next post is made, so each event is matched with its
    // own sender.
    Result<json> event = events->Next();
    ASSERT_TRUE(event) << event.error().message();
    EXPECT_EQ((*event)["type"], "chat");
    EXPECT_EQ((*event)["result"]["userName"], shown);
    // The whole event is searched, not just userName, so the unnamed sender's address would be
    // found in whichever field it appeared.
    EXPECT_EQ(event->dump().find("secret-address"), std::string::npos);
  }
  events->Close();
}

}  // namespace
}  // namespace korvane::e2e
