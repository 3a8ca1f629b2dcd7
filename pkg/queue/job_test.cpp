/*
 * Pins down how payload fields are read and how a job is written as JSON. The payload test feeds
 * mixed value types to the readers; the job test compares a fresh job's whole text, then checks
 * the fields that appear once it has failed.
 */
#include "pkg/queue/job.h"

#include <climits>

#include <gtest/gtest.h>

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
  // Fractions are cut toward zero, so 3.9 gives 3 and -2.7 gives -2. 1e30 and 18446744073709551615
  // exceed int64_t and give no value instead of a wrapped one.
  const Case cases[] = {
      {"n", 7},   {"f", 3},         {"neg", -2},          {"big", std::nullopt},     {"u", std::nullopt},
      {"missing", std::nullopt},    {"text_number", std::nullopt}, {"flag", std::nullopt}, {"nothing", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(PayloadInt(payload, c.key), c.want) << c.key;

  // The same number built in process and after a trip through JSON text.
  Payload built = {{"count", 3}};
  // 3.0 is dumped as "3.0" and parsed back as a floating-point number, yet has to read the same as
  // the integer 3.
  EXPECT_EQ(PayloadInt(Payload::parse(Payload{{"count", 3.0}}.dump()), "count"), PayloadInt(built, "count"));
  EXPECT_EQ(PayloadString(Payload::array(), "x"), "");
}

TEST(JobTest, RecordFormLeavesOutWhatIsUnset) {
  Job job{.id = "j1", .type = "generate_image", .payload = {{"userID", "u1"}}};
  // The 250 ms come out as ".25", without the trailing zero.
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

}  // namespace
}  // namespace korvane::queue
