#include "services/korvane/cmd/server/queue_setup.h"

#include <gtest/gtest.h>

#include "pkg/httpclient/testing/fake_server.h"
#include "pkg/queue/errors.h"
#include "pkg/realtime/testing/recording_publisher.h"
#include "services/korvane/internal/adapter/memory/album_repository.h"
#include "services/korvane/internal/adapter/memory/persona_repository.h"

namespace korvane::cmd {
namespace {

constexpr std::string_view kGenerationTypes[] = {"generate_image", "generate_video", "generate_text",
                                                 "ai_chat_response", "generate_anchor", "generate_shot"};

TEST(StandaloneQueueTest, HandlersFollowTheManagersThatExist) {
  httpclient::testing::FakeServer google;  // never called here
  auto publisher = std::make_shared<realtime::testing::RecordingPublisher>();
  StandaloneQueueOptions gemini_only{.providers = {.gemini_api_key = "key", .gemini_base_url = google.url()},
                                     .personas = std::make_shared<adapter::memory::PersonaRepository>(),
                                     .albums = std::make_shared<adapter::memory::AlbumRepository>()};
  auto with_gemini = SetupStandaloneQueue(Context(), nullptr, publisher, logging::Logger(), gemini_only);
  for (std::string_view type : kGenerationTypes) EXPECT_TRUE(with_gemini->HasHandler(type)) << type;
  EXPECT_TRUE(with_gemini->HasHandler("persona_generate"));
  EXPECT_TRUE(with_gemini->HasHandler("generate_spec"));
  gemini_only.personas = nullptr;
  auto without_records = SetupStandaloneQueue(Context(), nullptr, publisher, logging::Logger(), gemini_only);
  EXPECT_TRUE(without_records->HasHandler("persona_generate"));
  EXPECT_FALSE(without_records->HasHandler("generate_spec"));
  EXPECT_TRUE(without_records->HasHandler("generate_anchor"));
  gemini_only.albums = nullptr;
  auto without_albums = SetupStandaloneQueue(Context(), nullptr, publisher, logging::Logger(),
                                             gemini_only);
  EXPECT_FALSE(without_albums->HasHandler("generate_anchor"));
  EXPECT_FALSE(without_albums->HasHandler("generate_shot"));

  auto bare = SetupStandaloneQueue(Context(), nullptr, publisher, logging::Logger(), {});
  for (std::string_view type : kGenerationTypes) EXPECT_FALSE(bare->HasHandler(type)) << type;
  EXPECT_FALSE(bare->HasHandler("persona_generate"));
  EXPECT_FALSE(bare->HasHandler("generate_spec"));
  Result<std::string> refused = bare->Enqueue(Context(), "generate_image", {{"prompt", "p"}});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(errors::Is(refused.error(), queue::ErrNoHandler));
  EXPECT_EQ(google.request_count(), 0u);
}

}  // namespace
}  // namespace korvane::cmd
