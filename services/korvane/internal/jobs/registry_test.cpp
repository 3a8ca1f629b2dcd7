/*
 * Checks which job types are registered as dependencies disappear. One test starts from a full
 * record and clears one pointer after another, comparing the registered types with a shrinking
 * expected set. Because the pointers stay cleared, each step builds on the one before and the
 * order of the steps matters.
 */
#include "services/korvane/internal/jobs/registry.h"

#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>

#include "pkg/httpclient/testing/fake_server.h"
#include "pkg/realtime/testing/recording_publisher.h"
#include "services/korvane/internal/adapter/memory/album_repository.h"
#include "services/korvane/internal/adapter/memory/persona_repository.h"
#include "services/korvane/internal/aisetup/aisetup.h"
#include "services/korvane/internal/jobs/payloads.h"

namespace korvane::jobs {
namespace {

// Keeps the keys only, since the comparison is about which types exist; a set makes the map's
// order irrelevant.
std::set<std::string> Types(const queue::HandlerMap& handlers) {
  std::set<std::string> types;
  for (const auto& [type, handler] : handlers) types.insert(type);
  return types;
}

// A type is left out exactly when a manager or a repository it needs is
// missing; building the handlers calls no provider.
TEST(JobRegistryTest, HandlersFollowTheDependenciesThatExist) {
  httpclient::testing::FakeServer google;  // never called here
  const aisetup::ProviderSettings gemini{.gemini_api_key = "key", .gemini_base_url = google.url()};
  Dependencies deps{.publisher = std::make_shared<realtime::testing::RecordingPublisher>(),
                    .media = aisetup::SetupMediaManager(Context(), gemini, logging::Logger()),
                    .text = aisetup::SetupTextManager(Context(), gemini, logging::Logger()),
                    .personas = std::make_shared<adapter::memory::PersonaRepository>(),
                    .albums = std::make_shared<adapter::memory::AlbumRepository>()};
  EXPECT_EQ(Types(Handlers(deps)), std::set<std::string>(std::begin(kAllTypes), std::end(kAllTypes)));

  deps.personas = nullptr;
  std::set<std::string> want(std::begin(kAllTypes), std::end(kAllTypes));
  // Only the spec handler depends on the persona repository, so a single type goes.
  want.erase(std::string(kTypeGenerateSpec));
  EXPECT_EQ(Types(Handlers(deps)), want);

  deps.albums = nullptr;
  want.erase(std::string(kTypeGenerateAnchor));
  want.erase(std::string(kTypeGenerateShot));
  EXPECT_EQ(Types(Handlers(deps)), want);

  // Clearing the text manager also removes kTypePersonaGenerate, which needs both managers, so
  // media alone leaves image and video.
  deps.text = nullptr;
  EXPECT_EQ(Types(Handlers(deps)),
            (std::set<std::string>{std::string(kTypeGenerateImage), std::string(kTypeGenerateVideo)}));

  EXPECT_TRUE(Handlers(Dependencies{}).empty());
  // Covers the manager setup above as well as every Handlers call.
  EXPECT_EQ(google.request_count(), 0u);
}

}  // namespace
}  // namespace korvane::jobs
