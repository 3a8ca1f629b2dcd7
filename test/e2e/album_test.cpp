// One album through the whole service: a signed-in client creates an album
// from a template set, has its anchor made, then all its shots, follows the
// album events on its stream and reads every stored image back, against a
// local stand-in for the LaoZhang relay. Each shot must reach the relay with
// the stored anchor as its reference, fetched back from the service's own
// object store.
#include <atomic>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pkg/httpclient/base64.h"
#include "test/e2e/standalone_flow.h"

namespace korvane::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kEmail = "albums@example.com";
constexpr const char* kSubject = "a brass desk lamp";

class AlbumFlowTest : public StandaloneFlowTest {
 protected:
  std::atomic<int> made_{0};  // images the relay has made
};

TEST_F(AlbumFlowTest, TemplateAlbumAnchorAndShotsThroughTheService) {
  // Every image the relay makes is distinct: "image-<n>" in order of the calls.
  relay_.Handle(kRelayImagePath, [this](const RecordedRequest&, Responder& w) {
    w.Send(200, RelayImageAnswer("image-" + std::to_string(made_.fetch_add(1))));
  });
  ASSERT_NO_FATAL_FAILURE(StartServer(kEmail));
  http::testing::Client& client = *client_;
  Result<EventStream> events = EventStream::Open(port_, "user:" + user_.user_id, user_.auth, 30s);
  ASSERT_TRUE(events) << events.error().message();

  auto call = [&](std::string_view method, const std::string& path, const std::string& body = "") {
    auto response = client.Do(method, "/api/korvane" + path, user_.auth, body);
    EXPECT_TRUE(response) << response.error().message();
    json parsed = response && !response->body.empty() ? json::parse(response->body) : json();
    return std::make_pair(response ? response->status : 0, parsed);
  };

  auto [created_status, created] =
      call("POST", "/albums",
           json{{"name", "Lamp"}, {"subjectDesc", kSubject}, {"templateSet", "product"},
                {"shots", {{{"label", "ignored"}, {"direction", "ignored"}}}}}
               .dump());
  ASSERT_EQ(created_status, 201) << created.dump();
  const std::string album_id = created["data"]["id"];
  ASSERT_EQ(created["data"]["shots"].size(), 4u);
  EXPECT_EQ(call("POST", "/albums/" + album_id + "/shots").first, 422);

  // The anchor.
  auto [anchor_status, anchor] = call("POST", "/albums/" + album_id + "/anchor");
  ASSERT_EQ(anchor_status, 202) << anchor.dump();
  const std::string anchor_job = anchor["data"]["jobId"];
  Result<json> anchored = events->Next();
  ASSERT_TRUE(anchored) << anchored.error().message() << "\n" << server_->Output();
  ASSERT_EQ((*anchored)["type"], "album_anchor_complete") << anchored->dump();
  const std::string anchor_url = storage_base_ + "/albums/" + user_.user_id + "/" + album_id + "/anchor.png";
  EXPECT_EQ((*anchored)["result"], (json{{"albumId", album_id}, {"anchorUrl", anchor_url}}));
  json album = call("GET", "/albums/" + album_id).second["data"];
  EXPECT_EQ(album["anchorUrl"], anchor_url);
  EXPECT_EQ(album["anchorJobId"], anchor_job);

  // All shots at once.
  auto [shots_status, shots] = call("POST", "/albums/" + album_id + "/shots");
  ASSERT_EQ(shots_status, 202) << shots.dump();
  ASSERT_EQ(shots["data"]["jobIds"].size(), 4u);
  std::set<int> generating;
  std::map<int, std::string> completed;
  while (completed.size() < 4) {
    Result<json> event = events->Next();
    ASSERT_TRUE(event) << event.error().message() << "\n" << server_->Output();
    const json& result = (*event)["result"];
    ASSERT_EQ(result["albumId"], album_id);
    if ((*event)["type"] == "album_shot_generating") {
      generating.insert(result["shotIndex"].get<int>());
    } else {
      ASSERT_EQ((*event)["type"], "album_shot_complete") << event->dump();
      completed[result["shotIndex"].get<int>()] = result["imageUrl"];
    }
  }
  EXPECT_EQ(generating, (std::set<int>{0, 1, 2, 3}));

  album = call("GET", "/albums/" + album_id).second["data"];
  std::set<std::string> bodies;
  for (const json& shot : album["shots"]) {
    const int index = shot["index"];
    SCOPED_TRACE(index);
    EXPECT_EQ(shot["status"], "complete");
    EXPECT_EQ(shot["jobId"], shots["data"]["jobIds"][index]);
    EXPECT_TRUE(shot.contains("generatedAt"));
    const std::string url = shot["imageUrl"];
    EXPECT_EQ(url, completed[index]);
    EXPECT_EQ(url, storage_base_ + "/albums/" + user_.user_id + "/" + album_id + "/shots/" + std::to_string(index) +
                       ".png");
    auto image = client.Get(url.substr(url.find("/storage/")));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->status, 200);
    EXPECT_EQ(image->headers.Get("Content-Type"), "image/png");
    bodies.insert(image->body);
    auto caption = client.Get(url.substr(url.find("/storage/"), url.size() - url.find("/storage/") - 4) + ".caption");
    ASSERT_TRUE(caption);
    EXPECT_EQ(caption->body, std::string(kSubject) + ", " + shot["direction"].get<std::string>());
  }
  EXPECT_EQ(bodies.size(), 4u);
  EXPECT_FALSE(bodies.contains("image-0"));  // the anchor's bytes

  // The anchor went with every shot request as its reference.
  std::vector<RecordedRequest> requests = relay_.requests();
  ASSERT_EQ(requests.size(), 5u);
  for (size_t i = 1; i < requests.size(); ++i) {
    json parts = json::parse(requests[i].body)["contents"][0]["parts"];
    ASSERT_EQ(parts.size(), 2u) << requests[i].body;
    EXPECT_EQ(parts[1]["inlineData"]["data"], httpclient::Base64Encode("image-0"));
  }

  events->Close();
  StopServer();
}

}  // namespace
}  // namespace korvane::e2e
