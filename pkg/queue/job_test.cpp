#include "pkg/queue/job.h"

#include <climits>

#include <gtest/gtest.h>

#include "pkg/queue/job_types.h"
#include "pkg/queue/payload.h"

namespace korvane::queue {
namespace {

TEST(PayloadTest, ReadsTextAndNumbersLeniently) {
  Payload payload = Payload::parse(R"({"prompt":"a fox","n":7,"f":3.9,"neg":-2.7,"big":1e30,"u":18446744073709551615,
                                       "text_number":"3","flag":true,"nothing":null})");
  EXPECT_EQ(PayloadString(payload, "prompt"), "a fox");
  for (const char* key : {"missing", "n", "flag", "nothing"}) EXPECT_EQ(PayloadString(payload, key), "") << key;

  struct Case {
    const char* key;
    std::optional<int64_t> want;
  };
  const Case cases[] = {
      {"n", 7},   {"f", 3},         {"neg", -2},          {"big", std::nullopt},     {"u", std::nullopt},
      {"missing", std::nullopt},    {"text_number", std::nullopt}, {"flag", std::nullopt}, {"nothing", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(PayloadInt(payload, c.key), c.want) << c.key;

  // The same number built in process and after a trip through JSON text.
  Payload built = {{"count", 3}};
  EXPECT_EQ(PayloadInt(Payload::parse(Payload{{"count", 3.0}}.dump()), "count"), PayloadInt(built, "count"));
  EXPECT_EQ(PayloadString(Payload::array(), "x"), "");
}

TEST(JobTest, RecordFormLeavesOutWhatIsUnset) {
  Job job{.id = "j1", .type = std::string(kTypeGenerateImage), .payload = {{"userID", "u1"}}};
  job.created_at = Time(std::chrono::milliseconds(1'700'000'000'250));
  nlohmann::ordered_json fresh = ToJSON(job);
  EXPECT_EQ(fresh.dump(),
            R"({"id":"j1","type":"generate_image","payload":{"userID":"u1"},"status":"pending","priority":0,)"
            R"("created_at":"2023-11-14T22:13:20.25Z","retry_count":0,"max_retries":0})");

  job.status = JobStatus::kFailed;
  job.started_at = job.created_at;
  job.completed_at = job.created_at + std::chrono::seconds(1);
  job.error = "boom";
  job.worker_id = "w1";
  nlohmann::ordered_json done = ToJSON(job);
  EXPECT_EQ(done["status"], "failed");
  EXPECT_EQ(done["completed_at"], "2023-11-14T22:13:21.25Z");
  EXPECT_EQ(done["error"], "boom");
  EXPECT_EQ(done["worker_id"], "w1");
}

TEST(JobTest, OwnerIsReadWithTheUserKeyOfTheJobType) {
  struct Case {
    std::string_view type;
    Payload payload;
    std::string want;
  };
  const Case cases[] = {
      {kTypeGenerateImage, {{"userID", "a"}, {"userId", "b"}}, "a"},
      {kTypeAIChatResponse, {{"userID", "a"}}, "a"},
      {kTypePersonaGenerate, {{"userID", "a"}}, "a"},
      {kTypeGenerateAnchor, {{"userID", "a"}, {"userId", "b"}}, "b"},
      {kTypeGenerateShot, {{"userID", "a"}}, ""},  // album jobs spell it "userId"
      {kTypeGenerateSpec, {{"persona_id", "p"}, {"userID", "a"}}, "a"},
      {kTypeGenerateSpec, {{"persona_id", "p"}}, ""},  // rows queued before specs named their user
      {kTypeGenerateText, {{"userID", 5}}, ""},
      {"unknown", {{"userID", "a"}}, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JobOwner(Job{.type = std::string(c.type), .payload = c.payload}), c.want) << c.type;
  }
}

// The wire form stays what outside workers read, and every record reads
// back what it wrote, also after a trip through JSON text.
TEST(JobTypesTest, PayloadRecordsKeepTheirWireFormAndReadItBack) {
  GenerateImagePayload image{.user_id = "u", .prompt = "p", .count = 3, .aspect_ratio = "1:1"};
  EXPECT_EQ(image.ToPayload().dump(), R"({"aspectRatio":"1:1","count":3,"prompt":"p","userID":"u"})");
  GenerateShotPayload shot{.album_id = "a", .user_id = "u", .shot_index = 4, .anchor_url = "x", .subject_desc = "s",
                           .direction = "d"};
  EXPECT_EQ(shot.ToPayload().dump(),
            R"({"albumId":"a","anchorUrl":"x","direction":"d","shotIndex":4,"subjectDesc":"s","userId":"u"})");
  GenerateTextPayload text{.user_id = "u", .prompt = "p", .system_prompt = "s", .max_tokens = 9};
  EXPECT_EQ(text.ToPayload().dump(), R"({"maxTokens":9,"prompt":"p","systemPrompt":"s","userID":"u"})");
  AIChatResponsePayload chat{.user_id = "u", .content = "hi", .channel = "channel:general"};
  EXPECT_EQ(chat.ToPayload().dump(), R"({"channel":"channel:general","content":"hi","userID":"u"})");

  auto trip = [](const Payload& p) { return Payload::parse(p.dump()); };
  GenerateShotPayload shot_back = GenerateShotPayload::FromPayload(trip(Payload::parse(R"({"shotIndex":4.0})")));
  EXPECT_EQ(shot_back.shot_index, 4);
  EXPECT_EQ(GenerateShotPayload::FromPayload(trip(shot.ToPayload())).ToPayload(), shot.ToPayload());
  EXPECT_EQ(GenerateImagePayload::FromPayload(trip(image.ToPayload())).ToPayload(), image.ToPayload());
  GenerateVideoPayload video{.user_id = "u", .prompt = "p", .aspect_ratio = "16:9", .duration = "8s"};
  EXPECT_EQ(GenerateVideoPayload::FromPayload(trip(video.ToPayload())).ToPayload(), video.ToPayload());
  PersonaGeneratePayload persona{.user_id = "u", .description = "d", .gender = "g", .name = "n"};
  EXPECT_EQ(PersonaGeneratePayload::FromPayload(trip(persona.ToPayload())).ToPayload(), persona.ToPayload());
  GenerateAnchorPayload anchor{.album_id = "a", .user_id = "u", .subject_desc = "s"};
  EXPECT_EQ(GenerateAnchorPayload::FromPayload(trip(anchor.ToPayload())).ToPayload(), anchor.ToPayload());
  GenerateSpecPayload spec{.persona_id = "p", .stage = "spec", .user_id = "u"};
  EXPECT_EQ(GenerateSpecPayload::FromPayload(spec.ToPayload()).ToPayload(), spec.ToPayload());

  // The defaults of absent or unusable numbers.
  struct Case {
    const char* payload;
    int count;
  };
  for (const Case& c : {Case{"{}", 1}, Case{R"({"count":0})", 1}, Case{R"({"count":-2})", 1},
                        Case{R"({"count":"3"})", 1}, Case{R"({"count":2.9})", 2}, Case{R"({"count":1e12})", INT_MAX}}) {
    EXPECT_EQ(GenerateImagePayload::FromPayload(Payload::parse(c.payload)).count, c.count) << c.payload;
  }
  EXPECT_EQ(GenerateTextPayload::FromPayload(Payload::object()).max_tokens, 0);
  EXPECT_EQ(GenerateShotPayload::FromPayload(Payload::object()).shot_index, 0);
}

}  // namespace
}  // namespace korvane::queue
