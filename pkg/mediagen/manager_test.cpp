/*
 * Exercises the manager end to end over fake providers that record their calls, with no network
 * involved. The cases cover construction errors, checks made before routing, fallback between
 * providers, the cooldown shared by images and videos, and the optional deadline. Call counts on
 * the fakes show which providers were really asked.
 */
#include "pkg/mediagen/manager.h"

#include <gtest/gtest.h>

#include "pkg/mediagen/testing/fake_provider.h"

namespace korvane::mediagen {
namespace {

using namespace std::chrono_literals;

using mediagen::testing::FakeProvider;

// Sets a default-constructed logger, so that the manager does not fall back to the process logger
// during tests.
ManagerConfig Quiet(ManagerConfig config) {
  config.logger = logging::Logger();
  return config;
}

TEST(MediaManagerTest, ConstructionChecksProvidersAndStrategy) {
  auto none = Manager::New(Quiet({}));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "invalid configuration: at least one provider required");
  EXPECT_TRUE(errors::Is(none.error(), ErrInvalidConfig));

  auto a = std::make_shared<FakeProvider>("a", errors::New("boom"));
  auto unknown = Manager::New(Quiet({.image_providers = {a}, .strategy = "best"}));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "invalid configuration: unknown strategy best");

  // No strategy: the first provider only.
  auto b = std::make_shared<FakeProvider>("b");
  // Provider b would succeed, so the failure below together with its zero calls proves that no
  // fallback took place.
  auto primary = Manager::New(Quiet({.image_providers = {a, b}}));
  ASSERT_TRUE(primary);
  auto res = (*primary)->GenerateImage(Context(), {.prompt = "p"});
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().message(), "primary provider a failed: boom");
  EXPECT_EQ(b->calls(), 0u);
}

TEST(MediaManagerTest, RequestsAreCheckedBeforeAnyProviderIsCalled) {
  auto a = std::make_shared<FakeProvider>("a");
  // Only a video provider is configured, which lets the same manager also show the error for an
  // empty image list.
  auto manager = *Manager::New(Quiet({.video_providers = {a}}));
  auto no_prompt = manager->GenerateVideo(Context(), {});
  EXPECT_EQ(no_prompt.error().message(), "invalid request: prompt is required");
  EXPECT_TRUE(errors::Is(no_prompt.error(), ErrInvalidRequest));
  EXPECT_EQ(manager->GenerateImage(Context(), {.prompt = "p"}).error(), ErrNoProvidersConfigured);
  EXPECT_EQ(a->calls(), 0u);
}

TEST(MediaManagerTest, ProductionFallbackNamesTheServingProvider) {
  auto laozhang = std::make_shared<FakeProvider>("laozhang", errors::New("HTTP 429 rate limit"));
  auto gemini = std::make_shared<FakeProvider>("gemini");
  // The preset provider name must not survive: the manager is expected to replace it with
  // "gemini".
  gemini->images = ImageResponse{.images = {Image{.data = "png"}}, .provider = "set-by-manager"};
  ManagerConfig config = ProductionConfig({.laozhang = laozhang, .gemini = gemini}, {WithLogger(logging::Logger())});
  auto manager = *Manager::New(config);

  auto res = manager->GenerateImage(Context(), {.prompt = "p"});
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(res->provider, "gemini");
  // The fake leaves latency at zero, so a positive value can only come from the routing.
  EXPECT_GT(res->latency.count(), 0);
  EXPECT_EQ(laozhang->calls(), 1u);
  EXPECT_EQ(gemini->calls(), 1u);
  EXPECT_TRUE(manager->cooldowns().IsAvailable("laozhang")) << "the relay never cools down";
}

TEST(MediaManagerTest, OneCooldownServesImagesAndVideos) {
  auto flaky = std::make_shared<FakeProvider>("gemini", errors::New("503 overloaded"));
  auto other = std::make_shared<FakeProvider>("other");
  auto manager = *Manager::New(Quiet({.image_providers = {flaky, other},
                                      .video_providers = {flaky, other},
                                      .strategy = "fallback"}));
  // The first provider fails and starts its cooldown, yet the request succeeds through the second.
  ASSERT_TRUE(manager->GenerateImage(Context(), {.prompt = "p"}));
  // The bound is a little loose because time passes between the failure and this check.
  EXPECT_EQ(manager->cooldowns().CooldownRemaining("gemini") > 29s, true);
  auto video = manager->GenerateVideo(Context(), {.prompt = "p"});
  ASSERT_TRUE(video);
  EXPECT_EQ(video->provider, "other");
  // The count covers image and video calls together, so 1 is the earlier image call alone.
  EXPECT_EQ(flaky->calls(), 1u) << "skipped for videos while cooling down after an image failure";
}

TEST(MediaManagerTest, TimeoutBoundsTheRoutedCallOnlyWhenSet) {
  auto a = std::make_shared<FakeProvider>("a");
  auto manager = *Manager::New(Quiet({.image_providers = {a}}));
  // The timeout is left at zero here, and the provider must then see a context without a deadline.
  ASSERT_TRUE(manager->GenerateImage(Context(), {.prompt = "p"}));
  EXPECT_FALSE(a->saw_deadline());
  ASSERT_TRUE(manager->GenerateImage(Context(), {.prompt = "p", .timeout = 10s}));
  EXPECT_TRUE(a->saw_deadline());
}

}  // namespace
}  // namespace korvane::mediagen
