/*
 * Checks which job types get a handler as dependencies are taken away: the full set, then no
 * personas, then no albums either, and last none at all. The first three queues are built from one
 * Dependencies value that is narrowed between them, so the order of the steps matters. Each step
 * needs a new queue, because handlers are registered during set-up.
 */
#include "services/korvane/cmd/server/queue_setup.h"

#include <gtest/gtest.h>

#include "pkg/httpclient/testing/fake_server.h"
#include "pkg/queue/errors.h"
#include "pkg/realtime/testing/recording_publisher.h"
#include "services/korvane/internal/adapter/memory/album_repository.h"
#include "services/korvane/internal/adapter/memory/persona_repository.h"
#include "services/korvane/internal/aisetup/aisetup.h"

namespace korvane::cmd {
namespace {

constexpr std::string_view kGenerationTypes[] = {"generate_image", "generate_video", "generate_text",
                                                 "ai_chat_response", "generate_anchor", "generate_shot"};

TEST(StandaloneQueueTest, HandlersFollowTheDependenciesThatExist) {
  httpclient::testing::FakeServer google;  // never called here
  // The base URL points at the fake server, so a provider call made by mistake would show up in
  // its request count.
  const aisetup::ProviderSettings gemini{.gemini_api_key = "key", .gemini_base_url = google.url()};
  jobs::Dependencies deps{.publisher = std::make_shared<realtime::testing::RecordingPublisher>(),
                          .media = aisetup::SetupMediaManager(Context(), gemini, logging::Logger()),
                          .text = aisetup::SetupTextManager(Context(), gemini, logging::Logger()),
                          .personas = std::make_shared<adapter::memory::PersonaRepository>(),
                          .albums = std::make_shared<adapter::memory::AlbumRepository>()};
  auto with_gemini = SetupStandaloneQueue(Context(), deps, {});
  for (std::string_view type : kGenerationTypes) EXPECT_TRUE(with_gemini->HasHandler(type)) << type;
  EXPECT_TRUE(with_gemini->HasHandler("persona_generate"));
  EXPECT_TRUE(with_gemini->HasHandler("generate_spec"));
  // Only generate_spec goes with the persona repository; persona_generate stays, despite its name.
  deps.personas = nullptr;
  auto without_records = SetupStandaloneQueue(Context(), deps, {});
  EXPECT_TRUE(without_records->HasHandler("persona_generate"));
  EXPECT_FALSE(without_records->HasHandler("generate_spec"));
  EXPECT_TRUE(without_records->HasHandler("generate_anchor"));
  // Personas are still null here, but generate_anchor was present one step earlier, so its loss is
  // due to the albums.
  deps.albums = nullptr;
  auto without_albums = SetupStandaloneQueue(Context(), deps, {});
  EXPECT_FALSE(without_albums->HasHandler("generate_anchor"));
  EXPECT_FALSE(without_albums->HasHandler("generate_shot"));

  auto bare = SetupStandaloneQueue(Context(), jobs::Dependencies{}, {});
  for (std::string_view type : kGenerationTypes) EXPECT_FALSE(bare->HasHandler(type)) << type;
  EXPECT_FALSE(bare->HasHandler("persona_generate"));
  EXPECT_FALSE(bare->HasHandler("generate_spec"));
  // The refusal must come from Enqueue itself, as an error the caller can tell apart by
  // ErrNoHandler.
  Result<std::string> refused = bare->Enqueue(Context(), "generate_image", {{"prompt", "p"}});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(errors::Is(refused.error(), queue::ErrNoHandler));
  EXPECT_EQ(google.request_count(), 0u);
}

}  // namespace
}  // namespace korvane::cmd
