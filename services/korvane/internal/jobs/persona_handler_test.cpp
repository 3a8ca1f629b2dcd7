/*
 * Runs the persona job handler from payload to stored files, with scripted model answers, a fake
 * media provider, a recording publisher and an in-memory store. Each test sets the provider's
 * failure hooks first, then runs a job, then inspects the requests the provider received and the
 * events the user would have seen. Events pile up in the publisher for the length of a test, so
 * the order of runs within one matters; gtest builds a new fixture for each test, so nothing
 * carries over between them.
 */
#include "services/korvane/internal/jobs/persona_handler.h"

#include <gtest/gtest.h>

#include "pkg/personagen/testing/fakes.h"
#include "pkg/personagen/testing/model_answers.h"
#include "pkg/storage/memory_store.h"

namespace korvane::jobs {
namespace {

using nlohmann::json;
using mediagen::testing::FakeProvider;
using personagen::testing::RecordingPublisher;
using personagen::testing::ScriptedText;
namespace testing = personagen::testing;

class PersonaHandlerTest : public ::testing::Test {
 protected:
  // Gives back the handler's own error, which is false when the job succeeded. The script of
  // answers is new on each call, so a run starts at the first one.
  Error Run(json payload) {
    auto text = std::make_shared<ScriptedText>(
        std::vector<std::string>(testing::kSpecAnswers.begin(), testing::kSpecAnswers.end()));
    queue::Handler handler = PersonaHandler({.store = store,
                                             .publisher = publisher,
                                             .media = testing::MediaManagerOver(media),
                                             .text = testing::TextManagerOver(text)});
    return handler(Context(), queue::Job{.id = "job-1", .type = "persona_generate", .payload = std::move(payload)});
  }
  // Keeps the order of sending, so at(0) is the first event of that type.
  std::vector<json> Events(std::string_view type) const {
    std::vector<json> out;
    for (const auto& s : publisher->sent()) {
      if (s.event["type"] == type) out.push_back(s.event);
    }
    return out;
  }
  // A listing error and an empty listing both give "", so the result tells only whether something
  // is stored there.
  std::string Stored(const std::string& path) {
    auto listed = store->List(Context(), path);
    if (!listed || listed->empty()) return "";
    return listed->front().path;
  }

  // Shared with the handler through shared_ptr, so a test sees what the handler did to these very
  // objects.
  std::shared_ptr<RecordingPublisher> publisher = std::make_shared<RecordingPublisher>();
  std::shared_ptr<FakeProvider> media = std::make_shared<FakeProvider>();
  std::shared_ptr<storage::MemoryStore> store =
      std::make_shared<storage::MemoryStore>(storage::MemoryStoreOptions{.base_url = "http://store.test/storage"});
  const json payload = {{"userID", "usr_1"}, {"description", "a surfer"}, {"gender", "woman"}, {"name", ""}};
};

TEST_F(PersonaHandlerTest, MakesTwentyImagesFromTheAnchorAndSkipsAFailedVideo) {
  // Calls are counted from 1, so the third video fails; the job must succeed all the same.
  media->fail_video = [](size_t call) { return call == 3; };
  ASSERT_FALSE(Run(payload));

  std::vector<mediagen::ImageRequest> images = media->image_requests();
  ASSERT_EQ(images.size(), 20u);
  // The first image is made without a reference and becomes the anchor; its data, "image-1", must
  // be the reference for the other 19.
  EXPECT_TRUE(images[0].reference_image.empty());
  for (size_t i = 1; i < images.size(); ++i) {
    EXPECT_EQ(images[i].reference_image, "image-1") << i;
    EXPECT_EQ(images[i].reference_mime, "image/png");
    EXPECT_EQ(images[i].aspect_ratio, "9:16");
  }
  // Four requests including the failed one: the failure is neither tried again nor allowed to stop
  // the video after it.
  std::vector<mediagen::VideoRequest> videos = media->video_requests();
  ASSERT_EQ(videos.size(), 4u);
  for (const auto& v : videos) {
    ASSERT_EQ(v.reference_images.size(), 1u);
    EXPECT_EQ(v.reference_images[0].data, "image-1");
  }
  EXPECT_EQ(videos[2].aspect_ratio, "16:9");
  EXPECT_EQ(videos[1].duration, "8s");

  // The id is made during the run, so the expected URLs can only be built from what the event
  // reports.
  const std::string id = Events("persona_spec_complete").at(0)["result"]["personaId"];
  std::vector<json> progress = Events("persona_image_progress");
  ASSERT_EQ(progress.size(), 20u);
  // Position p sits at index p - 1. For position 7 the progress is 35 and the file is 07.png,
  // padded to two digits.
  for (int p = 1; p <= 20; ++p) {
    const json& event = progress[p - 1];
    EXPECT_EQ(event["result"]["position"], p);
    EXPECT_EQ(event["progress"], p * 5);
    EXPECT_EQ(event["result"]["url"], fmt::format("http://store.test/storage/personas/{}/images/{:02d}.png", id, p));
  }
  EXPECT_NE(Stored(fmt::format("personas/{}/images/05.caption", id)), "");

  // The whole sequence is compared, 2 + 40 + 1 + 8 = 51 events. Start and progress alternate, so
  // an image has to be finished before the next one starts.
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
  // The failed video sent no complete event, so the third of these belongs to the fourth video.
  EXPECT_EQ(Events("persona_video_complete").at(2)["result"]["url"],
            fmt::format("http://store.test/storage/personas/{}/videos/invitation.mp4", id));
  EXPECT_EQ(Events("persona_image_complete").at(0)["progress"], 100);
}

TEST_F(PersonaHandlerTest, AFailedImageEndsTheRun) {
  media->fail_image = [](size_t call) { return call == 3; };
  Error err = Run(payload);
  ASSERT_TRUE(err);
  // Two images succeed and the third request fails; it is not repeated, and no video is attempted.
  EXPECT_EQ(media->image_requests().size(), 3u);
  EXPECT_TRUE(media->video_requests().empty());
  std::vector<json> failed = Events("persona_failed");
  ASSERT_EQ(failed.size(), 1u);
  // The event wraps the same message that the handler returns, so the user and the queue learn of
  // the same cause.
  EXPECT_EQ(failed[0]["error"], "Image position 3 failed: " + err.message());
  EXPECT_TRUE(err.message().starts_with("image provider error: ")) << err.message();
  EXPECT_EQ(publisher->Types().back(), "persona_failed");
}

TEST_F(PersonaHandlerTest, SpecFailureAndMissingUser) {
  // This case has to come first: the check that nothing was sent would fail once the run below has
  // used the same publisher.
  EXPECT_EQ(Run({{"description", "x"}}).message(), "missing userID in persona_generate job payload");
  EXPECT_TRUE(publisher->sent().empty());

  // The handler is built by hand because Run scripts only good answers. One answer that isn't JSON
  // is enough to make the spec fail.
  auto text = std::make_shared<ScriptedText>(std::vector<std::string>{"not json"});
  queue::Handler handler = PersonaHandler({.store = store,
                                           .publisher = publisher,
                                           .media = testing::MediaManagerOver(media),
                                           .text = testing::TextManagerOver(text)});
  Error err = handler(Context(), queue::Job{.id = "job-2", .payload = payload});
  ASSERT_TRUE(err);
  EXPECT_EQ(publisher->Types(), (std::vector<std::string>{"persona_spec_started", "persona_failed"}));
  EXPECT_EQ(Events("persona_failed")[0]["error"], "Spec generation failed: " + err.message());
}

}  // namespace
}  // namespace korvane::jobs
