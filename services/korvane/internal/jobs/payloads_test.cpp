/*
 * Pins the JSON that job records are queued as, how forgiving it is to read back, and which user a
 * job belongs to. The owner tests build jobs by hand or capture them with a recording producer;
 * the record tests send values through ToPayload and FromPayload, often by way of dumped text, and
 * compare what comes out. Expected JSON strings list their keys alphabetically because nlohmann's
 * default object type sorts them, whatever order a record writes its fields in. The tests share no
 * state.
 */
#include "services/korvane/internal/jobs/payloads.h"

#include <climits>
#include <vector>

#include <gtest/gtest.h>

#include "pkg/queue/testing/recording_producer.h"

namespace korvane::jobs {
namespace {

using nlohmann::json;
using queue::Job;

TEST(PayloadsTest, OwnerIsTheJobsUserElseTheUserKeyOfTheJobType) {
  struct Case {
    std::string_view type;
    Payload payload;
    std::string want;
  };
  // Rows holding both spellings give them different values, so reading the wrong key yields a
  // wrong owner instead of passing by luck: {"userID":"a","userId":"b"} must give "a" for an image
  // job but "b" for an anchor job. A number under the right key counts as no owner, and so does a
  // job type that isn't known.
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
    EXPECT_EQ(Owner(Job{.type = std::string(c.type), .payload = c.payload}), c.want) << c.type;
  }
  // Written at enqueue, the job's own user wins over whatever the payload says.
  EXPECT_EQ(Owner(Job{.type = std::string(kTypeGenerateShot), .payload = {{"userId", "b"}}, .user_id = "c"}), "c");
}

// Enqueueing a record names its user as the job's owner; a record without
// one leaves the job without owner.
TEST(PayloadsTest, EnqueueMakesTheRecordsUserTheOwner) {
  queue::testing::RecordingProducer producer;
  // Success is the true value here, unlike an Error, which is true when it holds a failure.
  ASSERT_TRUE(Enqueue(producer, Context(), GenerateShotPayload{.album_id = "a", .user_id = "u1"}));
  ASSERT_TRUE(Enqueue(producer, Context(), GenerateSpecPayload{.persona_id = "p"}));
  const std::vector<Job> jobs = producer.jobs();
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0].type, "generate_shot");
  EXPECT_EQ(jobs[0].user_id, "u1");
  // The owner is copied into the job, not moved out of the payload, which must still carry it
  // under its own key.
  EXPECT_EQ(jobs[0].payload["userId"], "u1");
  EXPECT_EQ(jobs[1].user_id, "");
}

// The wire form stays what outside workers read, and every record reads
// back what it wrote, also after a trip through JSON text.
TEST(PayloadsTest, PayloadRecordsKeepTheirWireFormAndReadItBack) {
  // Comparing the dumped text fixes key spelling and value types at once: this record writes
  // "userID" while the shot record below writes "userId", and the count must appear as 3, not "3".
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
  // nlohmann dumps the float 4.0 as "4.0", so it is still a float after the trip and the record
  // has to turn it into the integer 4.
  GenerateShotPayload shot_back = GenerateShotPayload::FromPayload(trip(Payload::parse(R"({"shotIndex":4.0})")));
  EXPECT_EQ(shot_back.shot_index, 4);
  // Both sides are compared as JSON, so a field lost or changed while reading shows up as a
  // difference between the two payloads.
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
  // Counts below 1 become 1, and the string "3" is not parsed but also gives 1. A fraction is cut,
  // not rounded, so 2.9 gives 2, and 1e12 stops at INT_MAX instead of overflowing the int.
  for (const Case& c : {Case{"{}", 1}, Case{R"({"count":0})", 1}, Case{R"({"count":-2})", 1},
                        Case{R"({"count":"3"})", 1}, Case{R"({"count":2.9})", 2}, Case{R"({"count":1e12})", INT_MAX}}) {
    EXPECT_EQ(GenerateImagePayload::FromPayload(Payload::parse(c.payload)).count, c.count) << c.payload;
  }
  // Unlike the image count, which falls back to 1, these two numbers fall back to 0.
  EXPECT_EQ(GenerateTextPayload::FromPayload(Payload::object()).max_tokens, 0);
  EXPECT_EQ(GenerateShotPayload::FromPayload(Payload::object()).shot_index, 0);
}

TEST(AlbumJobPayloadTest, ShotRoundTripsInBothNumericForms) {
  GenerateShotPayload job{.album_id = "alb_1",
              .user_id = "usr_1",
              .shot_index = 3,
              .anchor_url = "http://s/a.png",
              .subject_desc = "a cat",
              .direction = "side light"};
  Payload payload = job.ToPayload();
  EXPECT_EQ(payload.dump(),
            R"({"albumId":"alb_1","anchorUrl":"http://s/a.png","direction":"side light","shotIndex":3,)"
            R"("subjectDesc":"a cat","userId":"usr_1"})");
  // The index must be written as a JSON integer; a float would dump as 3.0 and change the wire
  // form.
  EXPECT_TRUE(payload["shotIndex"].is_number_integer());
  EXPECT_EQ(GenerateShotPayload::FromPayload(payload).shot_index, 3);
  // After a trip through JSON text elsewhere the index may be a float.
  payload["shotIndex"] = 3.0;
  GenerateShotPayload back = GenerateShotPayload::FromPayload(payload);
  EXPECT_EQ(back.shot_index, 3);
  EXPECT_EQ(back.anchor_url, job.anchor_url);
  EXPECT_EQ(back.direction, job.direction);
}

TEST(AlbumJobPayloadTest, MissingOrWronglyTypedKeysReadAsEmpty) {
  // Each key is present but has the wrong type. nlohmann throws when a number or an array is read
  // as a string, so the reader has to check types first and fall back to the default of each
  // field.
  GenerateShotPayload shot = GenerateShotPayload::FromPayload(json::parse(R"({"albumId":7,"userId":["u"],"shotIndex":"3"})"));
  EXPECT_EQ(shot.album_id, "");
  EXPECT_EQ(shot.user_id, "");
  EXPECT_EQ(shot.shot_index, 0);
  // A payload that is not an object at all gets the same defaults.
  EXPECT_EQ(GenerateShotPayload::FromPayload(json::parse("[]")).shot_index, 0);
  // 1e300 fits no integer type, and C++ leaves such a conversion undefined, so the index must fall
  // back to 0 before any cast.
  EXPECT_EQ(GenerateShotPayload::FromPayload(json::parse(R"({"shotIndex":1e300})")).shot_index, 0);

  GenerateAnchorPayload anchor = GenerateAnchorPayload::FromPayload(json::parse(R"({"albumId":"alb_1","userId":"u","subjectDesc":null})"));
  EXPECT_EQ(anchor.album_id, "alb_1");
  EXPECT_EQ(anchor.subject_desc, "");
  // The positional initializer depends on the field order album_id, user_id, subject_desc. The
  // extra parentheses keep the macro from splitting its argument at the commas inside the braces.
  EXPECT_EQ((GenerateAnchorPayload{"a", "u", "s"}.ToPayload()), json({{"albumId", "a"}, {"userId", "u"}, {"subjectDesc", "s"}}));
}

}  // namespace
}  // namespace korvane::jobs
