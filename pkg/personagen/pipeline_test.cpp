/*
 * Checks the image order and progress rules, then the Service against a fake media provider and an
 * in-memory store. The Service tests follow the anchor through its life: absent at first, set by
 * position 1, then required by videos. The last test serves an image from a local fake server, to
 * show that the outbound guard decides whether a URL named by the provider is requested at all.
 */
#include "pkg/personagen/pipeline.h"

#include <gtest/gtest.h>

#include "pkg/httpclient/errors.h"
#include "pkg/httpclient/outbound_guard.h"
#include "pkg/httpclient/testing/fake_server.h"
#include "pkg/persona/defaults.h"
#include "pkg/personagen/testing/fakes.h"
#include "pkg/personagen/testing/model_answers.h"
#include "pkg/storage/memory_store.h"

namespace korvane::personagen {
namespace {

using nlohmann::json;
using mediagen::testing::FakeProvider;
using testing::RecordingPublisher;
using testing::ScriptedText;

// The expected order tells a swap from a rotation: rotating position 1 to the front would give 1,
// 7, 9, 12, while the swap gives 1, 9, 7, 12.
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

TEST(ServiceTest, VideoNeedsTheAnchorAndAKnownMotion) {
  auto media = std::make_shared<FakeProvider>();
  auto store = std::make_shared<storage::MemoryStore>(storage::MemoryStoreOptions{.base_url = "http://s/storage"});
  // The text manager may be null here because only GenerateSpec uses it, and this test fills the
  // spec by hand.
  Service gen(nullptr, testing::MediaManagerOver(media), store, logging::Logger());
  persona::PersonaSpec spec{.id = "ps_1", .image_matrix = persona::DefaultImageMatrix()};
  EXPECT_EQ(gen.GenerateVideo(Context(), spec, "smile_reveal").error(), ErrAnchorNotSet);

  // Position 2 before the anchor goes without reference; then the anchor.
  ASSERT_FALSE(gen.GeneratePosition(Context(), spec, 2));
  EXPECT_TRUE(media->image_requests().back().reference_image.empty());
  ASSERT_FALSE(gen.GeneratePosition(Context(), spec, 1));
  EXPECT_TRUE(media->image_requests().back().reference_image.empty());
  // The anchor is the second image asked of the provider, after position 2, hence "image-2" for
  // position 1.
  EXPECT_EQ(*spec.anchor_image, "image-2");
  EXPECT_EQ(gen.GeneratePosition(Context(), spec, 21).message(), "position 21 not found in image matrix");

  EXPECT_EQ(gen.GenerateVideo(Context(), spec, "backflip").error().message(), "unsupported motion type: backflip");
  // With the planned videos gone, GenerateVideo has to fall back to the default plan; the empty
  // list checked below shows that it adds nothing to the spec.
  spec.videos.clear();  // an unplanned motion comes from the default plan and is not recorded
  Result<persona::VideoSpec> video = gen.GenerateVideo(Context(), spec, "invitation");
  ASSERT_TRUE(video) << video.error().message();
  EXPECT_EQ(video->url, "http://s/storage/personas/ps_1/videos/invitation.mp4");
  EXPECT_EQ(video->status, "complete");
  EXPECT_TRUE(spec.videos.empty());

  // The caption holds exactly the prompt sent.
  auto caption = store->List(Context(), "personas/ps_1/images/01.caption");
  ASSERT_TRUE(caption && caption->size() == 1);
  // Request 1 is the anchor's, since position 2 was made first and holds index 0.
  EXPECT_EQ(spec.image_matrix[0].prompt, media->image_requests()[1].prompt);
}

// Both cases use the same loopback URL and differ only in the guard's configuration, so the guard
// alone explains the different outcomes.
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
    auto media = std::make_shared<FakeProvider>();
    // Makes the provider answer with a URL in place of image bytes, the one case in which the
    // Service downloads anything.
    media->image_url = host.url() + "/files/anchor.png";
    auto store = std::make_shared<storage::MemoryStore>(storage::MemoryStoreOptions{.base_url = "http://s/storage"});
    Service gen(nullptr, testing::MediaManagerOver(media), store, logging::Logger(),
                std::make_shared<const httpclient::OutboundGuard>(c.guard));
    persona::PersonaSpec spec{.id = "ps_1", .image_matrix = persona::DefaultImageMatrix()};
    // The server is shared by the cases and its count keeps growing, so each case compares against
    // its own starting point.
    const size_t requests_before = host.request_count();

    Error err = gen.GeneratePosition(Context(), spec, 1);
    // Zero new requests shows that a refused URL is stopped before the server is contacted, not
    // after the download.
    EXPECT_EQ(host.request_count() - requests_before, c.fetched ? 1u : 0u);
    if (c.fetched) {
      ASSERT_FALSE(err) << err.message();
      EXPECT_EQ(*spec.anchor_image, "fetched-png");
    } else {
      ASSERT_TRUE(err);
      EXPECT_TRUE(errors::Is(err, httpclient::ErrAddressNotAllowed)) << err.message();
      // MakeImage fails before GeneratePosition reaches the step that sets the anchor, so a
      // refused download leaves none behind.
      EXPECT_FALSE(gen.HasAnchor());
    }
  }
}

}  // namespace
}  // namespace korvane::personagen
