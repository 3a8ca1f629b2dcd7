/*
 * Follows one stored persona record through a generation job, checking both what ends up in the
 * repository and what is announced on the way. Setup creates a pending record, Run processes a job
 * that points at its id, and the helpers read back the record and the announced statuses. The
 * repository and publisher outlive a single run, so a second run in the same test starts from the
 * record the first one left behind.
 */
#include "services/korvane/internal/jobs/persona_spec_handler.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "pkg/personagen/testing/fakes.h"
#include "pkg/personagen/testing/model_answers.h"
#include "pkg/storage/memory_store.h"
#include "services/korvane/internal/adapter/memory/persona_repository.h"
#include "services/korvane/internal/domain/errors.h"

namespace korvane::jobs {
namespace {

using nlohmann::json;
using mediagen::testing::FakeProvider;
using personagen::testing::RecordingPublisher;
using personagen::testing::ScriptedText;

class PersonaGenerationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The name is the one the service makes from this description, which is what lets the handler
    // drop it as a seed. Changing only one of the two would send the name to the model.
    domain::Persona record{.name = "A Calm Violinist",
                           .handle = "a_calm_violinist_1",
                           .gender = "woman",
                           .description = "a calm violinist",
                           .tags = std::vector<std::string>{},
                           .image_urls = std::vector<std::string>{},
                           .video_urls = std::vector<std::string>{},
                           .status = domain::kPersonaPending};
    // Create fills in the record's id, so the id can only be read afterwards.
    ASSERT_FALSE(repo->Create(Context(), record));
    id = record.id.String();
  }
  // The scripted text model is kept in a member so that a test can look at the prompts after the
  // run; each run replaces it.
  Error Run(std::vector<std::string> answers) {
    text = std::make_shared<ScriptedText>(std::move(answers));
    queue::Handler handler = PersonaSpecHandler({.store = store,
                                                 .publisher = publisher,
                                                 .media = personagen::testing::MediaManagerOver(media),
                                                 .text = personagen::testing::TextManagerOver(text),
                                                 .personas = repo});
    // The handler finds the persona by persona_id alone and needs no user; the stage is carried
    // along but not read by it.
    return handler(Context(), queue::Job{.id = "job-9", .type = "generate_spec",
                                         .payload = {{"persona_id", id}, {"stage", "spec"}}});
  }
  // Folds neighbouring repeats into one entry, since most writes announce an unchanged status:
  // "generating" sent many times, then "complete", gives two entries. Each event's channel is
  // checked on the way.
  std::vector<std::string> Statuses() const {
    std::vector<std::string> out;
    for (const auto& s : publisher->sent()) {
      EXPECT_EQ(s.channel, "channel:personas");
      std::string status = s.event["result"]["status"];
      if (out.empty() || out.back() != status) out.push_back(status);
    }
    return out;
  }
  // Needs a record that exists, as the result is dereferenced directly.
  domain::Persona Stored() const { return *repo->GetByID(Context(), domain::PersonaID(id)); }

  std::shared_ptr<adapter::memory::PersonaRepository> repo = std::make_shared<adapter::memory::PersonaRepository>();
  std::shared_ptr<RecordingPublisher> publisher = std::make_shared<RecordingPublisher>();
  std::shared_ptr<FakeProvider> media = std::make_shared<FakeProvider>();
  std::shared_ptr<ScriptedText> text;
  std::shared_ptr<storage::MemoryStore> store =
      std::make_shared<storage::MemoryStore>(storage::MemoryStoreOptions{.base_url = "http://s/storage"});
  std::string id;
  const std::vector<std::string> answers{personagen::testing::kSpecAnswers.begin(),
                                         personagen::testing::kSpecAnswers.end()};
};

TEST_F(PersonaGenerationTest, FillsTheRecordAndAnnouncesEachStep) {
  // The second video fails, in the middle of the four, so that a gap in the plan shows.
  media->fail_video = [](size_t call) { return call == 2; };
  ASSERT_FALSE(Run(answers));

  domain::Persona stored = Stored();
  EXPECT_EQ(stored.status, domain::kPersonaComplete);
  ASSERT_EQ(stored.image_urls->size(), 20u);
  // URLs are in position order, with index 0 holding position 1, file 01.png.
  for (size_t i = 0; i < 20; ++i) {
    EXPECT_EQ((*stored.image_urls)[i], fmt::format("http://s/storage/personas/{}/images/{:02d}.png", id, i + 1));
  }
  EXPECT_EQ(stored.anchor_url, (*stored.image_urls)[0]);
  EXPECT_EQ(stored.avatar_url, (*stored.image_urls)[0]);
  // The failed second video leaves no placeholder: the list holds the first, third and fourth in
  // plan order.
  EXPECT_EQ(*stored.video_urls, (std::vector<std::string>{
                                    fmt::format("http://s/storage/personas/{}/videos/smile_reveal.mp4", id),
                                    fmt::format("http://s/storage/personas/{}/videos/lifestyle.mp4", id),
                                    fmt::format("http://s/storage/personas/{}/videos/invitation.mp4", id)}));
  // Unlike the URL list, the stored spec keeps an entry for the failed video, with its status. Its
  // id must be the record's, because the handler passes that to the pipeline.
  json spec = json::parse(stored.spec_json);
  EXPECT_EQ(spec["id"], id);
  EXPECT_EQ(spec["image_matrix"][19]["status"], "complete");
  EXPECT_EQ(spec["videos"][1]["status"], "failed");
  // The generated name is no seed name: the model's first name stays.
  EXPECT_NE(text->requests()[0].prompt.find("Name override (empty = generate one): \"\""), std::string::npos);
  EXPECT_EQ(spec["name"]["first"], "Lena");

  EXPECT_EQ(Statuses(), (std::vector<std::string>{"generating", "complete"}));
  // One announcement for each write, 27 in all. The failed video counts too, since its status is
  // saved; the start of an image or video writes nothing.
  EXPECT_EQ(publisher->sent().size(), 1u + 1u + 20u + 4u + 1u);  // start, spec, images, videos, ready
}

TEST_F(PersonaGenerationTest, AFailedStageOrImageEndsFailed) {
  std::vector<std::string> broken = answers;
  // Index 3 is the fourth answer, hence "stage 4" in the expected error.
  broken[3] = R"({"height_cm": [)";  // cut off mid-answer
  Error err = Run(broken);
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.message().starts_with("stage 4 visual DNA: parsing DNA response: JSON unmarshal: "))
      << err.message();
  EXPECT_EQ(Stored().status, domain::kPersonaFailed);
  EXPECT_EQ(Statuses(), (std::vector<std::string>{"generating", "failed"}));

  // Runs again on the record that just failed. The first run never reached the images, so the
  // single URL expected below is the image at position 1 from this run.
  media->fail_image = [](size_t call) { return call == 2; };
  ASSERT_TRUE(Run(answers));
  domain::Persona stored = Stored();
  EXPECT_EQ(stored.status, domain::kPersonaFailed);
  EXPECT_EQ(stored.image_urls->size(), 1u);
  // Index 1 is position 2, the image that failed; the failing write must save the spec along with
  // the status.
  EXPECT_EQ(json::parse(stored.spec_json)["image_matrix"][1]["status"], "failed");
}

TEST_F(PersonaGenerationTest, UnknownOrMissingPersona) {
  // No text or media is supplied, because both cases have to return before a generator is needed.
  queue::Handler handler = PersonaSpecHandler({.store = store, .publisher = publisher, .personas = repo});
  EXPECT_EQ(handler(Context(), queue::Job{.payload = {{"stage", "spec"}}}).message(),
            "missing persona_id in generate_spec job payload");
  Error err = handler(Context(), queue::Job{.payload = {{"persona_id", "gone"}}});
  // The handler wraps the repository's error with its own text, and errors::Is must still find the
  // cause inside.
  EXPECT_TRUE(errors::Is(err, domain::ErrPersonaNotFound));
  // Nothing is announced, since the writer that announces is created only after the record has
  // been loaded.
  EXPECT_TRUE(publisher->sent().empty());
}

}  // namespace
}  // namespace korvane::jobs
