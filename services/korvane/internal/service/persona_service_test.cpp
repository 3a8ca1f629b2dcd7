/*
 * Checks the name and handle rules against tables of inputs, then the service against an in-memory
 * repository, a producer that records or refuses jobs and a publisher that records events. The
 * service tests share a fixture whose clock stands still until a test moves it, which makes
 * handles predictable and lets a test provoke a duplicate on purpose.
 */
#include "services/korvane/internal/service/persona_service.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "pkg/personagen/testing/fakes.h"
#include "services/korvane/internal/adapter/memory/persona_repository.h"
#include "services/korvane/internal/domain/errors.h"
#include "services/korvane/internal/service/persona_names.h"

namespace korvane::service {
namespace {

using personagen::testing::RecordingPublisher;

TEST(PersonaNamesTest, NameFromTheDescription) {
  struct Case {
    std::string description, want;
  };
  // The cases cover mixed white space, a no-break space as a word boundary, an apostrophe and
  // hyphen inside a word, and a symbol counting as a word. The last one tests the cut: 45 letters,
  // a blank and four two-byte letters make 54 bytes, and 50 bytes leave room for two of those
  // letters.
  const std::vector<Case> cases = {
      {"a young surfer from lisbon who paints", "A Young Surfer"},
      {"  \t spaced\n\nout   words here ", "Spaced Out Words"},
      {"élodie loves\u00A0jazz", "\u00C9lodie Loves Jazz"},
      {"o'brien-smith is here", "O'brien-smith Is Here"},
      {"🎨 artist", "🎨 Artist"},
      {"", ""},
      {std::string(45, 'x') + " \u00e9\u00e9\u00e9\u00e9 z", std::string(1, 'X') + std::string(44, 'x') + " \u00c9\u00e9"},
  };
  for (const Case& c : cases) EXPECT_EQ(GeneratePersonaName(c.description), c.want) << c.description;
}

TEST(PersonaNamesTest, HandleFromTheName) {
  struct Case {
    std::string name;
    int64_t millis;
    std::string want;
  };
  // Text without any a-z or 0-9 leaves only the suffix. With 39 letters and " bcdef" the "_" is
  // the 40th byte, so the cut leaves it at the end and it is trimmed to 39 letters. Malformed
  // bytes fold into a run like any other foreign character.
  const std::vector<Case> cases = {
      {"A Young Surfer", 1'700'000'012'345, "a_young_surfer_12345"},
      {"  O'Brien Ré!!! ", 1'700'000'000'007, "o_brien_r_7"},
      {"🎨 Emoji Girl 🎨", 5, "emoji_girl_5"},
      {"Ωμέγα ☃", 100'042, "_42"},
      {"", 0, "_0"},
      {std::string(39, 'a') + " b" + "cdef", 1, std::string(39, 'a') + "_1"},
      {std::string(41, 'n'), 99'999, std::string(40, 'n') + "_99999"},
      {"\xff\xfe bad bytes", 3, "bad_bytes_3"},
  };
  for (const Case& c : cases) EXPECT_EQ(GenerateHandle(c.name, c.millis), c.want) << c.name;
}

// Records the jobs it is given, or refuses them.
class FakeProducer final : public queue::Producer {
 public:
  Result<std::string> Enqueue(const Context&, std::string_view type, queue::Payload payload) override {
    // CheckRoom is not overridden, so this refusal strikes at the enqueue, after the record has
    // been stored.
    if (refuse) return Fail(errors::New("no handler registered for job type \"generate_spec\""));
    jobs.push_back({std::string(type), std::move(payload)});
    return std::string("job-1");
  }
  // Both ways of enqueuing end in the same list; of the job, just its type and payload are
  // recorded.
  Result<std::string> EnqueueWithOptions(const Context& ctx, queue::Job job) override {
    return Enqueue(ctx, job.type, job.payload);
  }
  bool refuse = false;
  std::vector<std::pair<std::string, queue::Payload>> jobs;
};

// Each Service() call builds a new service around the same repository, producer and publisher, so
// state carries over between calls within one test. The clock reads now through this, so moving
// now affects services already built.
class PersonaServiceTest : public ::testing::Test {
 protected:
  PersonaService Service() {
    return PersonaService(repo, producer, publisher, logging::Logger(), [this] { return now; });
  }
  std::shared_ptr<adapter::memory::PersonaRepository> repo = std::make_shared<adapter::memory::PersonaRepository>();
  std::shared_ptr<FakeProducer> producer = std::make_shared<FakeProducer>();
  std::shared_ptr<RecordingPublisher> publisher = std::make_shared<RecordingPublisher>();
  // The last five digits are the suffix expected in the handles.
  domain::Time now = domain::Time{} + std::chrono::milliseconds(1'700'000'012'345);
};

TEST_F(PersonaServiceTest, CreateStoresQueuesAndAnnounces) {
  Result<domain::Persona> created = Service().Create(Context(), "usr_1", "a calm violinist from oslo", "woman", "");
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_EQ(created->name, "A Calm Violinist");
  EXPECT_EQ(created->handle, "a_calm_violinist_12345");
  EXPECT_EQ(created->status, domain::kPersonaPending);
  // Read from the repository, to show that the returned persona is the stored one.
  EXPECT_EQ(repo->GetByID(Context(), created->id)->handle, created->handle);

  ASSERT_EQ(producer->jobs.size(), 1u);
  EXPECT_EQ(producer->jobs[0].first, "generate_spec");
  // The whole payload is compared, which shows that persona_id was filled in after the store and
  // fixes the spelling of the keys.
  EXPECT_EQ(producer->jobs[0].second, (queue::Payload{{"persona_id", created->id.String()}, {"stage", "spec"}, {"userID", "usr_1"}}));

  auto sent = publisher->sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].channel, "channel:personas");
  EXPECT_EQ(sent[0].event["type"], "persona_updated");
  const nlohmann::json& record = sent[0].event["result"];
  EXPECT_EQ(record["id"], created->id.String());
  // Empty lists must appear as [] and not be left out or null, while the fields checked below must
  // be absent until they have a value.
  EXPECT_EQ(record["tags"], nlohmann::json::array());
  EXPECT_EQ(record["image_urls"], nlohmann::json::array());
  EXPECT_FALSE(record.contains("spec_json"));
  EXPECT_FALSE(record.contains("anchor_url"));

  // The same name in the same millisecond makes the same handle.
  Result<domain::Persona> again = Service().Create(Context(), "usr_1", "x y z", "man", "A Calm Violinist");
  ASSERT_FALSE(again);
  EXPECT_TRUE(errors::Is(again.error(), domain::ErrDuplicateHandle));
  EXPECT_EQ(again.error().message(), "create persona: persona with this handle already exists");
}

TEST_F(PersonaServiceTest, ARefusedJobStillCreates) {
  producer->refuse = true;
  Result<domain::Persona> created = Service().Create(Context(), "usr_1", "desc", "man", "Custom Name");
  ASSERT_TRUE(created);
  EXPECT_EQ(created->name, "Custom Name");
  EXPECT_TRUE(repo->GetByID(Context(), created->id));
}

TEST_F(PersonaServiceTest, ListClampsThePage) {
  for (int i = 0; i < 105; ++i) {
    // All 105 personas are named "p", so each needs its own millisecond: the handles run from
    // p_12346 to p_12450.
    now += std::chrono::milliseconds(1);
    ASSERT_TRUE(Service().Create(Context(), "usr_1", "d", "woman", "p"));
  }
  // With 105 records, an offset of 100 leaves 5 and an offset of 105 leaves none.
  const std::vector<std::tuple<int, int, size_t>> cases = {{0, 0, 20}, {-3, 0, 20}, {500, 0, 100}, {10, -5, 10},
                                                            {10, 100, 5}, {10, 105, 0}};
  for (const auto& [limit, offset, want] : cases) {
    EXPECT_EQ(Service().List(Context(), limit, offset)->size(), want) << limit << " " << offset;
  }
}

}  // namespace
}  // namespace korvane::service
