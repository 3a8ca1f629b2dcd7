// One image request through the whole service: a signed-in client opens its
// event stream, asks for an image, follows the job's events to the stored
// file and reads it back, against a local stand-in for the LaoZhang relay.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "test/e2e/standalone_flow.h"

namespace korvane::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* kEmail = "tester@example.com";
// The first byte is outside ASCII, so the comparison at the end also shows that the file passes
// through relay, store and download unchanged as binary data. The escape ends at P, which is not a
// hex digit.
constexpr const char* kImageBytes = "\x89PNG fake image bytes";

class GenerationFlowTest : public StandaloneFlowTest {};

TEST_F(GenerationFlowTest, ImageRequestStreamsProgressAndTheStoredFile) {
  relay_.Handle(kRelayImagePath, [](const RecordedRequest&, Responder& w) {
    w.Send(200, RelayImageAnswer(kImageBytes));
  });
  // A failed ASSERT inside a helper only leaves that helper. This wrapper stops the test as well,
  // before it uses client_ and user_.
  ASSERT_NO_FATAL_FAILURE(StartServer(kEmail));
  http::testing::Client& client = *client_;
  const std::string& user_id = user_.user_id;
  const http::Headers& auth = user_.auth;
  // Opened before the image is requested, so that generation_started cannot be published before
  // anyone listens.
  Result<EventStream> events = EventStream::Open(port_, "user:" + user_id, auth, 30s);
  ASSERT_TRUE(events) << events.error().message();

  auto accepted = client.Post("/api/korvane/generate/image", json{{"prompt", "a red fox"}}.dump(), "application/json", auth);
  ASSERT_TRUE(accepted) << accepted.error().message();
  ASSERT_EQ(accepted->status, 202) << accepted->body;
  const std::string job_id = json::parse(accepted->body)["data"]["jobId"];

  std::vector<json> seen;
  // A failed job ends the loop too, so the checks below report it at once instead of waiting for
  // events that will not come. The empty test comes first because back() needs an element.
  while (seen.empty() || (seen.back()["type"] != "generation_complete" && seen.back()["type"] != "generation_failed")) {
    Result<json> event = events->Next();
    ASSERT_TRUE(event) << event.error().message() << "\n" << server_->Output();
    seen.push_back(*event);
  }
  ASSERT_EQ(seen.size(), 3u) << server_->Output();
  EXPECT_EQ(seen[0]["type"], "generation_started");
  EXPECT_EQ(seen[1]["type"], "generation_progress");
  for (const json& event : seen) EXPECT_EQ(event["jobId"], job_id);
  const json& image = seen[2]["result"]["images"][0];
  EXPECT_EQ(seen[2]["result"]["provider"], "laozhang");
  ASSERT_EQ(image["isUrl"], true);
  const std::string url = image["data"];
  // For user u1 and job j1 the address is storage_base_ followed by "/media/u1/images/j1_0.png".
  EXPECT_EQ(url, storage_base_ + "/media/" + user_id + "/images/" + job_id + "_0.png");

  auto file = client.Get(url.substr(url.find("/storage/")));
  ASSERT_TRUE(file) << file.error().message();
  EXPECT_EQ(file->status, 200);
  EXPECT_EQ(file->headers.Get("Content-Type"), "image/png");
  EXPECT_EQ(file->body, kImageBytes);

  // The job's status catches up with its last event.
  json status;
  // The status starts as JSON null, which differs from "completed", so at least one request is
  // made. The first goes out without a pause and up to 199 pauses of 50 ms follow, giving the job
  // about ten seconds to catch up.
  for (int i = 0; i < 200 && status["status"] != "completed"; ++i) {
    if (i > 0) std::this_thread::sleep_for(50ms);
    auto answer = client.Get("/api/korvane/generate/jobs/" + job_id, auth);
    ASSERT_TRUE(answer) << answer.error().message();
    ASSERT_EQ(answer->status, 200) << answer->body;
    status = json::parse(answer->body)["data"];
  }
  EXPECT_EQ(status["status"], "completed");
  EXPECT_EQ(status["type"], "generate_image");

  events->Close();
  StopServer();
}

}  // namespace
}  // namespace korvane::e2e
