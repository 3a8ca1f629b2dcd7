// One persona through the whole service: a signed-in client follows
// "channel:personas", creates a persona, watches it fill in until it is
// "complete", then reads it back and fetches every image, against a local
// stand-in for the LaoZhang relay that answers the four profile questions,
// makes images and offers videos for download.
#include <chrono>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "test/e2e/persona_relay.h"
#include "test/e2e/standalone_flow.h"

namespace korvane::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kEmail = "persona-tester@example.com";

// Adds nothing to the shared fixture; the separate type only gives these tests a suite name of
// their own.
class PersonaFlowTest : public StandaloneFlowTest {};

TEST_F(PersonaFlowTest, ACreatedPersonaFillsInLiveUntilReady) {
  const std::string relay_url = relay_.url();
  relay_.Handle("/v1/chat/completions", [relay_url](const RecordedRequest& r, Responder& w) {
    w.Send(200, PersonaChatAnswer(relay_url, json::parse(r.body)));
  });
  relay_.Handle(kRelayImagePath, [](const RecordedRequest&, Responder& w) {
    // Every image has the same bytes, so the images can only be told apart by their addresses, as
    // the set at the end does.
    w.Send(200, RelayImageAnswer("\x89PNG persona"));
  });
  relay_.Handle("/files/clip.mp4", [](const RecordedRequest&, Responder& w) { w.Send(200, "mp4 bytes"); });
  ASSERT_NO_FATAL_FAILURE(StartServer(kEmail));
  http::testing::Client& client = *client_;
  const http::Headers& auth = user_.auth;
  // Opened before the persona is created, because the expected statuses begin with "pending" and
  // that event would be lost to a later listener.
  Result<EventStream> events = EventStream::Open(port_, "channel:personas", auth, 60s);
  ASSERT_TRUE(events) << events.error().message();

  auto created = client.Post("/api/korvane/personas",
                             json{{"description", "a travel blogger who surfs"}, {"gender", "woman"}}.dump(),
                             "application/json", auth);
  ASSERT_TRUE(created) << created.error().message();
  ASSERT_EQ(created->status, 202) << created->body;
  const json record = json::parse(created->body)["data"];
  const std::string id = record["id"];
  EXPECT_EQ(record["status"], "pending");

  std::vector<std::string> statuses;
  size_t most_images = 0;
  // Ends on failure as well as success, so a failed persona shows up in the comparison of statuses
  // instead of as a stream that has run out of time.
  while (statuses.empty() || (statuses.back() != "complete" && statuses.back() != "failed")) {
    Result<json> event = events->Next();
    ASSERT_TRUE(event) << event.error().message() << "\n" << server_->Output();
    ASSERT_EQ((*event)["type"], "persona_updated");
    const json& persona = (*event)["result"];
    ASSERT_EQ(persona["id"], id);
    // Only changes are kept: pending, generating, generating, complete becomes pending,
    // generating, complete. The comparison below therefore does not depend on how many updates
    // arrive while images fill in.
    if (statuses.empty() || statuses.back() != persona["status"]) statuses.push_back(persona["status"]);
    const size_t images = persona["image_urls"].size();
    // Equal counts are allowed, since an update may change something other than the images: 3, 3,
    // 7 passes, while 7 followed by 6 fails.
    EXPECT_GE(images, most_images) << "images only ever fill in";
    most_images = images;
  }
  EXPECT_EQ(statuses, (std::vector<std::string>{"pending", "generating", "complete"})) << server_->Output();

  auto got = client.Get("/api/korvane/personas/" + id, auth);
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_EQ(got->status, 200) << got->body;
  const json persona = json::parse(got->body)["data"];
  EXPECT_EQ(persona["status"], "complete");
  EXPECT_EQ(persona["spec_json"]["id"], id);
  EXPECT_EQ(persona["spec_json"]["generation_tier"], "influencer");
  ASSERT_EQ(persona["image_urls"].size(), 20u);
  EXPECT_EQ(persona["anchor_url"], persona["image_urls"][0]);
  std::set<std::string> distinct;
  for (const json& url_value : persona["image_urls"]) {
    const std::string url = url_value;
    distinct.insert(url);
    // The prefix ties each image to this server's store and to this persona, and it must hold
    // before the address is cut down to its path for the download.
    ASSERT_TRUE(url.starts_with(storage_base_ + "/personas/" + id + "/images/")) << url;
    auto file = client.Get(url.substr(url.find("/storage/")));
    ASSERT_TRUE(file) << file.error().message();
    EXPECT_EQ(file->status, 200) << url;
    EXPECT_EQ(file->headers.Get("Content-Type"), "image/png");
    EXPECT_EQ(file->body, "\x89PNG persona");
  }
  // A repeated address would pass every check in the loop, as its file downloads correctly each
  // time; only the size of the set reveals it.
  EXPECT_EQ(distinct.size(), 20u);

  // The limit is deliberately not a number: the list must still answer with the persona.
  auto listed = client.Get("/api/korvane/personas?limit=abc", auth);
  ASSERT_TRUE(listed);
  EXPECT_EQ(json::parse(listed->body)["data"][0]["id"], id);

  events->Close();
  StopServer();
}

}  // namespace
}  // namespace korvane::e2e
