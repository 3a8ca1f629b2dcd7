// Videos that a provider names only by URL: the URL comes from the model's
// free text, which the user's prompt shapes, so its download must not reach
// the service's own network. The relay stand-in answers every video request
// with the URL written in the prompt.
#include <signal.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pkg/httpclient/testing/fake_server.h"
#include "test/e2e/client_session.h"
#include "test/e2e/process.h"
#include "test/e2e/relay.h"

namespace korvane::e2e {
namespace {

using namespace std::chrono_literals;
using httpclient::testing::FakeServer;
using httpclient::testing::RecordedRequest;
using httpclient::testing::Responder;
using nlohmann::json;

constexpr const char* kEmail = "viewer@example.com";
constexpr const char* kPassword = "correct-horse-battery";

TEST(VideoDownloadTest, OnlyPublicOrConfiguredPlacesAreFetched) {
  FakeServer internal;  // a page on the service's own network
  internal.Script("/secret", {{.status = 200, .body = "internal page"}});
  FakeServer relay;
  relay.Handle("/v1/chat/completions", [](const RecordedRequest& r, Responder& w) {
    const std::string prompt = json::parse(r.body)["messages"][0]["content"][0]["text"];
    json answer = {{"id", "v1"},
                   {"created", 1},
                   {"choices", {{{"message", {{"role", "assistant"}, {"content", "Your video: " + prompt}}}}}}};
    w.Send(200, answer.dump());
  });
  relay.Script("/files/v.mp4", {{.status = 200, .body = "relay video", .headers = {{"Content-Type", "video/mp4"}}}});
  relay.Script("/files/hop.mp4", {{.status = 302, .headers = {{"Location", internal.url() + "/secret"}}}});

  const int port = FreePort();
  const std::string storage_base = "http://127.0.0.1:" + std::to_string(port) + "/storage";
  ServerProcess server(KORVANE_BINARY, {}, StandaloneEnv(port, relay.url(), kEmail, kPassword));
  ASSERT_TRUE(WaitHealthy(port, 20s)) << server.Output();

  http::testing::Client client(port);
  Result<SignedIn> user = SignIn(client, kEmail, kPassword);
  ASSERT_TRUE(user) << user.error().message();
  Result<EventStream> events = EventStream::Open(port, "user:" + user->user_id, user->auth, 30s);
  ASSERT_TRUE(events) << events.error().message();

  struct Case {
    std::string video_url;
    bool stored;  // false: nothing is downloaded (the job fails or keeps the provider's URL)
  };
  const Case cases[] = {
      {relay.url() + "/files/v.mp4", true},  // the configured provider's own origin
      {internal.url() + "/secret", false},
      {"http://localhost:" + std::to_string(internal.port()) + "/secret", false},
      {relay.url() + "/files/hop.mp4", false},  // allowed origin, redirect inward
  };
  for (const Case& c : cases) {
    auto accepted = client.Post("/api/korvane/generate/video", json{{"prompt", c.video_url}}.dump(),
                                "application/json", user->auth);
    ASSERT_TRUE(accepted) << accepted.error().message();
    ASSERT_EQ(accepted->status, 202) << accepted->body;
    json done;
    while (done.is_null()) {
      Result<json> event = events->Next();
      ASSERT_TRUE(event) << event.error().message() << "\n" << server.Output();
      if ((*event)["type"] == "generation_complete" || (*event)["type"] == "generation_failed") done = *event;
    }
    if (!c.stored && done["type"] == "generation_failed") continue;
    ASSERT_EQ(done["type"], "generation_complete") << done.dump();
    const std::string url = done["result"]["videos"][0]["data"];
    if (c.stored) {
      ASSERT_TRUE(url.starts_with(storage_base)) << url;
      auto file = client.Get(url.substr(url.find("/storage/")));
      ASSERT_TRUE(file) << file.error().message();
      EXPECT_EQ(file->body, "relay video");
    } else {
      EXPECT_EQ(url, c.video_url);
    }
  }
  EXPECT_EQ(internal.request_count(), 0u);
  EXPECT_GE(relay.request_count("/files/hop.mp4"), 1u);

  events->Close();
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(20s), 0) << server.Output();
}

}  // namespace
}  // namespace korvane::e2e
