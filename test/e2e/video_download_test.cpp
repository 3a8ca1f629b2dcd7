// Videos that a provider names only by URL: the URL comes from the model's
// free text, which the user's prompt shapes, so its download must not reach
// the service's own network. The relay stand-in answers every video request
// with the URL written in the prompt.
#include <chrono>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pkg/httpclient/testing/fake_server.h"
#include "test/e2e/standalone_flow.h"

namespace korvane::e2e {
namespace {

using namespace std::chrono_literals;
using httpclient::testing::FakeServer;
using nlohmann::json;

constexpr const char* kEmail = "viewer@example.com";

class VideoDownloadTest : public StandaloneFlowTest {};

TEST_F(VideoDownloadTest, OnlyPublicOrConfiguredPlacesAreFetched) {
  FakeServer internal;  // a page on the service's own network
  internal.Script("/secret", {{.status = 200, .body = "internal page"}});
  relay_.Handle("/v1/chat/completions", [](const RecordedRequest& r, Responder& w) {
    const std::string prompt = json::parse(r.body)["messages"][0]["content"][0]["text"];
    json answer = {{"id", "v1"},
                   {"created", 1},
                   {"choices", {{{"message", {{"role", "assistant"}, {"content", "Your video: " + prompt}}}}}}};
    w.Send(200, answer.dump());
  });
  relay_.Script("/files/v.mp4", {{.status = 200, .body = "relay video", .headers = {{"Content-Type", "video/mp4"}}}});
  relay_.Script("/files/hop.mp4", {{.status = 302, .headers = {{"Location", internal.url() + "/secret"}}}});
  ASSERT_NO_FATAL_FAILURE(StartServer(kEmail));
  http::testing::Client& client = *client_;
  Result<EventStream> events = EventStream::Open(port_, "user:" + user_.user_id, user_.auth, 30s);
  ASSERT_TRUE(events) << events.error().message();

  struct Case {
    std::string video_url;
    bool stored;  // false: nothing is downloaded (the job fails or keeps the provider's URL)
  };
  const Case cases[] = {
      {relay_.url() + "/files/v.mp4", true},  // the configured provider's own origin
      {internal.url() + "/secret", false},
      {"http://localhost:" + std::to_string(internal.port()) + "/secret", false},
      {relay_.url() + "/files/hop.mp4", false},  // allowed origin, redirect inward
  };
  for (const Case& c : cases) {
    auto accepted = client.Post("/api/korvane/generate/video", json{{"prompt", c.video_url}}.dump(),
                                "application/json", user_.auth);
    ASSERT_TRUE(accepted) << accepted.error().message();
    ASSERT_EQ(accepted->status, 202) << accepted->body;
    json done;
    while (done.is_null()) {
      Result<json> event = events->Next();
      ASSERT_TRUE(event) << event.error().message() << "\n" << server_->Output();
      if ((*event)["type"] == "generation_complete" || (*event)["type"] == "generation_failed") done = *event;
    }
    if (!c.stored && done["type"] == "generation_failed") continue;
    ASSERT_EQ(done["type"], "generation_complete") << done.dump();
    const std::string url = done["result"]["videos"][0]["data"];
    if (c.stored) {
      ASSERT_TRUE(url.starts_with(storage_base_)) << url;
      auto file = client.Get(url.substr(url.find("/storage/")));
      ASSERT_TRUE(file) << file.error().message();
      EXPECT_EQ(file->body, "relay video");
    } else {
      EXPECT_EQ(url, c.video_url);
    }
  }
  EXPECT_EQ(internal.request_count(), 0u);
  EXPECT_GE(relay_.request_count("/files/hop.mp4"), 1u);

  events->Close();
  StopServer();
}

}  // namespace
}  // namespace korvane::e2e
