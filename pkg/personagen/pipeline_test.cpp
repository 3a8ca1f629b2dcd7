#include "pkg/personagen/pipeline.h"

#include <gtest/gtest.h>

#include "pkg/httpclient/errors.h"
#include "pkg/httpclient/outbound_guard.h"
#include "pkg/httpclient/testing/fake_server.h"
#include "pkg/persona/defaults.h"
#include "pkg/personagen/queue_handler.h"
#include "pkg/personagen/testing/fakes.h"
#include "pkg/personagen/testing/model_answers.h"
#include "pkg/storage/memory_store.h"

namespace korvane::personagen {
namespace {

using nlohmann::json;
using testing::FakeMedia;
using testing::RecordingPublisher;
using testing::ScriptedText;

class PipelineTest : public ::testing::Test {
 protected:
  Error Run(json payload) {
    auto text = std::make_shared<ScriptedText>(
        std::vector<std::string>(testing::kSpecAnswers.begin(), testing::kSpecAnswers.end()));
    queue::Handler handler = QueueHandler(publisher, logging::Logger(), testing::TextManagerOver(text),
                                          testing::MediaManagerOver(media), store);
    return handler(Context(), queue::Job{.id = "job-1", .type = "persona_generate", .payload = std::move(payload)});
  }
  std::vector<json> Events(std::string_view type) const {
    std::vector<json> out;
    for (const auto& s : publisher->sent()) {
      if (s.event["type"] == type) out.push_back(s.event);
    }
    return out;
  }
  std::string Stored(const std::string& path) {
    auto listed = store->List(Context(), path);
    if (!listed || listed->empty()) return "";
    return listed->front().path;
  }

  std::shared_ptr<RecordingPublisher> publisher = std::make_shared<RecordingPublisher>();
  std::shared_ptr<FakeMedia> media = std::make_shared<FakeMedia>();
  std::shared_ptr<storage::MemoryStore> store =
      std::make_shared<storage::MemoryStore>(storage::MemoryStoreOptions{.base_url = "http://store.test/storage"});
  const json payload = {{"userID", "usr_1"}, {"description", "a surfer"}, {"gender", "woman"}, {"name", ""}};
};

TEST(PipelineRulesTest, AnchorFirstAndProgress) {
  std::vector<persona::ImageSpec> matrix(4);
  matrix[0].position = 7;   // A
  matrix[1].position = 9;   // B
  matrix[2].position = 1;   // P
  matrix[3].position = 12;  // C
  EXPECT_EQ(ImageOrder(matrix), (std::vector<int>{1, 9, 7, 12}));
  EXPECT_EQ(ImageOrder(persona::DefaultImageMatrix()).front(), 1);
  EXPECT_EQ(ImageProgress(20), 100);
  EXPECT_EQ(ImageProgress(3), 15);
  EXPECT_EQ(ImageProgress(1), 5);
}

TEST_F(PipelineTest, MakesTwentyImagesFromTheAnchorAndSkipsAFailedVideo) {
  media->fail_video = [](size_t call) { return call == 3; };
  ASSERT_FALSE(Run(payload));

  std::vector<mediagen::ImageRequest> images = media->image_requests();
  ASSERT_EQ(images.size(), 20u);
  EXPECT_TRUE(images[0].reference_image.empty());
  for (size_t i = 1; i < images.size(); ++i) {
    EXPECT_EQ(images[i].reference_image, "image-1") << i;
    EXPECT_EQ(images[i].reference_mime, "image/png");
    EXPECT_EQ(images[i].aspect_ratio, "9:16");
  }
  std::vector<mediagen::VideoRequest> videos = media->video_requests();
  ASSERT_EQ(videos.size(), 4u);
  for (const auto& v : videos) {
    ASSERT_EQ(v.reference_images.size(), 1u);
    EXPECT_EQ(v.reference_images[0].data, "image-1");
  }
  EXPECT_EQ(videos[2].aspect_ratio, "16:9");
  EXPECT_EQ(videos[1].duration, "8s");

  const std::string id = Events("persona_spec_complete").at(0)["result"]["personaId"];
  std::vector<json> progress = Events("persona_image_progress");
  ASSERT_EQ(progress.size(), 20u);
  for (int p = 1; p <= 20; ++p) {
    const json& event = progress[p - 1];
    EXPECT_EQ(event["result"]["position"], p);
    EXPECT_EQ(event["progress"], p * 5);
    EXPECT_EQ(event["result"]["url"], fmt::format("http://store.test/storage/personas/{}/images/{:02d}.png", id, p));
  }
  EXPECT_NE(Stored(fmt::format("personas/{}/images/05.caption", id)), "");

  std::vector<std::string> want = {"persona_spec_started", "persona_spec_complete"};
  for (int p = 0; p < 20; ++p) {
    want.push_back("persona_image_started");
    want.push_back("persona_image_progress");
  }
  want.push_back("persona_image_complete");
  for (std::string_view outcome : {"complete", "complete", "failed", "complete"}) {
    want.push_back("persona_video_started");
    want.push_back("persona_video_" + std::string(outcome));
  }
  EXPECT_EQ(publisher->Types(), want);
  for (const auto& s : publisher->sent()) {
    EXPECT_EQ(s.channel, "user:usr_1");
    EXPECT_EQ(s.event["jobId"], "job-1");
  }
  json failed = Events("persona_video_failed").at(0);
  EXPECT_EQ(failed["result"]["motionType"], "lifestyle");
  EXPECT_TRUE(failed["error"].get<std::string>().starts_with("lifestyle video failed: video provider error: "));
  EXPECT_EQ(Events("persona_video_complete").at(2)["result"]["url"],
            fmt::format("http://store.test/storage/personas/{}/videos/invitation.mp4", id));
  EXPECT_EQ(Events("persona_image_complete").at(0)["progress"], 100);
}

TEST_F(PipelineTest, AFailedImageEndsTheRun) {
  media->fail_image = [](size_t call) { return call == 3; };
  Error err = Run(payload);
  ASSERT_TRUE(err);
  EXPECT_EQ(media->image_requests().size(), 3u);
  EXPECT_TRUE(media->video_requests().empty());
  std::vector<json> failed = Events("persona_failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0]["error"], "Image position 3 failed: " + err.message());
  EXPECT_TRUE(err.message().starts_with("image provider error: ")) << err.message();
  EXPECT_EQ(publisher->Types().back(), "persona_failed");
}

TEST_F(PipelineTest, SpecFailureAndMissingUser) {
  EXPECT_EQ(Run({{"description", "x"}}).message(), "missing userID in persona_generate job payload");
  EXPECT_TRUE(publisher->sent().empty());

  auto text = std::make_shared<ScriptedText>(std::vector<std::string>{"not json"});
  queue::Handler handler = QueueHandler(publisher, logging::Logger(), testing::TextManagerOver(text),
                                        testing::MediaManagerOver(media), store);
  Error err = handler(Context(), queue::Job{.id = "job-2", .payload = payload});
  ASSERT_TRUE(err);
  EXPECT_EQ(publisher->Types(), (std::vector<std::string>{"persona_spec_started", "persona_failed"}));
  EXPECT_EQ(Events("persona_failed")[0]["error"], "Spec generation failed: " + err.message());
}

TEST(ServiceTest, VideoNeedsTheAnchorAndAKnownMotion) {
  auto media = std::make_shared<FakeMedia>();
  auto store = std::make_shared<storage::MemoryStore>(storage::MemoryStoreOptions{.base_url = "http://s/storage"});
  Service gen(nullptr, testing::MediaManagerOver(media), store, logging::Logger());
  persona::PersonaSpec spec{.id = "ps_1", .image_matrix = persona::DefaultImageMatrix()};
  EXPECT_EQ(gen.GenerateVideo(Context(), spec, "smile_reveal").error(), ErrAnchorNotSet);

  // Position 2 before the anchor goes without reference; then the anchor.
  ASSERT_FALSE(gen.GeneratePosition(Context(), spec, 2));
  EXPECT_TRUE(media->image_requests().back().reference_image.empty());
  ASSERT_FALSE(gen.GeneratePosition(Context(), spec, 1));
  EXPECT_TRUE(media->image_requests().back().reference_image.empty());
  EXPECT_EQ(*spec.anchor_image, "image-2");
  EXPECT_EQ(gen.GeneratePosition(Context(), spec, 21).message(), "position 21 not found in image matrix");

  EXPECT_EQ(gen.GenerateVideo(Context(), spec, "backflip").error().message(), "unsupported motion type: backflip");
  spec.videos.clear();  // an unplanned motion comes from the default plan and is not recorded
  Result<persona::VideoSpec> video = gen.GenerateVideo(Context(), spec, "invitation");
  ASSERT_TRUE(video) << video.error().message();
  EXPECT_EQ(video->url, "http://s/storage/personas/ps_1/videos/invitation.mp4");
  EXPECT_EQ(video->status, "complete");
  EXPECT_TRUE(spec.videos.empty());

  // The caption holds exactly the prompt sent.
  auto caption = store->List(Context(), "personas/ps_1/images/01.caption");
  ASSERT_TRUE(caption && caption->size() == 1);
  EXPECT_EQ(spec.image_matrix[0].prompt, media->image_requests()[1].prompt);
}

TEST(ServiceTest, ImageURLsFromTheProviderAreFetchedThroughTheGuard) {
  httpclient::testing::FakeServer host;
  host.SetFallback([](const httpclient::testing::RecordedRequest&, httpclient::testing::Responder& r) {
    r.Send(200, "fetched-png");
  });
  struct Case {
    std::string name;
    httpclient::OutboundGuardConfig guard;
    bool fetched;
  };
  const std::vector<Case> cases = {
      {"a loopback URL nobody configured", {}, false},
      {"the provider's own origin", {.trusted_origins = {host.url()}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto media = std::make_shared<FakeMedia>();
    media->image_url = host.url() + "/files/anchor.png";
    auto store = std::make_shared<storage::MemoryStore>(storage::MemoryStoreOptions{.base_url = "http://s/storage"});
    Service gen(nullptr, testing::MediaManagerOver(media), store, logging::Logger(),
                std::make_shared<const httpclient::OutboundGuard>(c.guard));
    persona::PersonaSpec spec{.id = "ps_1", .image_matrix = persona::DefaultImageMatrix()};
    const size_t requests_before = host.request_count();

    Error err = gen.GeneratePosition(Context(), spec, 1);
    EXPECT_EQ(host.request_count() - requests_before, c.fetched ? 1u : 0u);
    if (c.fetched) {
      ASSERT_FALSE(err) << err.message();
      EXPECT_EQ(*spec.anchor_image, "fetched-png");
    } else {
      ASSERT_TRUE(err);
      EXPECT_TRUE(errors::Is(err, httpclient::ErrAddressNotAllowed)) << err.message();
      EXPECT_FALSE(gen.HasAnchor());
    }
  }
}

}  // namespace
}  // namespace korvane::personagen
