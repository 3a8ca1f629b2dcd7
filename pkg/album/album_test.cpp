// The album records' JSON forms, the template sets and the job payloads.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "pkg/album/album.h"
#include "pkg/album/events.h"
#include "pkg/album/jobs.h"
#include "pkg/album/templates.h"

namespace korvane::album {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

TEST(AlbumJSONTest, KeysInOrderWithOptionalShotFieldsLeftOut) {
  const Time t = std::chrono::sys_days{std::chrono::year{2025} / 1 / 31} + 9h + 30min;
  Album album{.id = "alb_1",
              .user_id = "usr_1",
              .name = "Me",
              .subject_desc = "a woman",
              .shots = {{.index = 0, .label = "Headshot", .direction = "close-up"},
                        {.index = 1,
                         .label = "Casual",
                         .direction = "smile",
                         .image_url = "http://s/1.png",
                         .job_id = "j1",
                         .status = ShotStatus::kFailed,
                         .error = "boom",
                         .generated_at = t + 250ms}},
              .created_at = t,
              .updated_at = t};
  nlohmann::ordered_json out = ToJSON(album);
  EXPECT_EQ(out.dump(),
            R"({"id":"alb_1","userId":"usr_1","name":"Me","subjectDesc":"a woman","anchorUrl":"","anchorJobId":"",)"
            R"("shots":[{"index":0,"label":"Headshot","direction":"close-up","imageUrl":"","jobId":"","status":"pending"},)"
            R"({"index":1,"label":"Casual","direction":"smile","imageUrl":"http://s/1.png","jobId":"j1","status":"failed",)"
            R"("error":"boom","generatedAt":"2025-01-31T09:30:00.25Z"}],)"
            R"("createdAt":"2025-01-31T09:30:00Z","updatedAt":"2025-01-31T09:30:00Z"})");
  EXPECT_EQ(ToJSON(Album{}).at("shots"), nlohmann::ordered_json::array());
}

TEST(AlbumJSONTest, StatusNames) {
  EXPECT_EQ(StatusName(ShotStatus::kPending), "pending");
  EXPECT_EQ(StatusName(ShotStatus::kGenerating), "generating");
  EXPECT_EQ(StatusName(ShotStatus::kComplete), "complete");
  EXPECT_EQ(StatusName(ShotStatus::kFailed), "failed");
}

TEST(TemplateSetTest, TheThreeSetsAndNothingElse) {
  struct Case {
    std::string name;
    size_t count;
    std::string first_label;
    std::string last_label;
  };
  for (const Case& c : {Case{"portrait", 6, "Headshot", "Editorial"}, Case{"product", 4, "Hero", "Packaging"},
                        Case{"character", 4, "Neutral", "Idle"}}) {
    const std::vector<ShotTemplate>* set = FindTemplateSet(c.name);
    ASSERT_NE(set, nullptr) << c.name;
    ASSERT_EQ(set->size(), c.count) << c.name;
    EXPECT_EQ(set->front().label, c.first_label);
    EXPECT_EQ(set->back().label, c.last_label);
    for (const ShotTemplate& shot : *set) EXPECT_FALSE(shot.direction.empty()) << c.name << " " << shot.label;
  }
  EXPECT_EQ(FindTemplateSet("product")->front().direction,
            "centered, white seamless background, clean even studio lighting, product fills 80% of frame");
  for (std::string_view other : {"", "Portrait", "portrait ", "landscape"}) {
    EXPECT_EQ(FindTemplateSet(other), nullptr) << other;
  }
}

TEST(AlbumJobPayloadTest, ShotRoundTripsInBothNumericForms) {
  ShotJob job{.album_id = "alb_1",
              .user_id = "usr_1",
              .shot_index = 3,
              .anchor_url = "http://s/a.png",
              .subject_desc = "a cat",
              .direction = "side light"};
  queue::Payload payload = job.ToPayload();
  EXPECT_EQ(payload.dump(),
            R"({"albumId":"alb_1","anchorUrl":"http://s/a.png","direction":"side light","shotIndex":3,)"
            R"("subjectDesc":"a cat","userId":"usr_1"})");
  EXPECT_TRUE(payload["shotIndex"].is_number_integer());
  EXPECT_EQ(ShotJob::FromPayload(payload).shot_index, 3);
  // After a trip through JSON text elsewhere the index may be a float.
  payload["shotIndex"] = 3.0;
  ShotJob back = ShotJob::FromPayload(payload);
  EXPECT_EQ(back.shot_index, 3);
  EXPECT_EQ(back.anchor_url, job.anchor_url);
  EXPECT_EQ(back.direction, job.direction);
}

TEST(AlbumJobPayloadTest, MissingOrWronglyTypedKeysReadAsEmpty) {
  ShotJob shot = ShotJob::FromPayload(json::parse(R"({"albumId":7,"userId":["u"],"shotIndex":"3"})"));
  EXPECT_EQ(shot.album_id, "");
  EXPECT_EQ(shot.user_id, "");
  EXPECT_EQ(shot.shot_index, 0);
  EXPECT_EQ(ShotJob::FromPayload(json::parse("[]")).shot_index, 0);
  EXPECT_EQ(ShotJob::FromPayload(json::parse(R"({"shotIndex":1e300})")).shot_index, 0);

  AnchorJob anchor = AnchorJob::FromPayload(json::parse(R"({"albumId":"alb_1","userId":"u","subjectDesc":null})"));
  EXPECT_EQ(anchor.album_id, "alb_1");
  EXPECT_EQ(anchor.subject_desc, "");
  EXPECT_EQ((AnchorJob{"a", "u", "s"}.ToPayload()), json({{"albumId", "a"}, {"userId", "u"}, {"subjectDesc", "s"}}));
}

TEST(AlbumEventDataTest, Forms) {
  EXPECT_EQ(ToJSON(AlbumAnchorCompleteData{"a", "u"}).dump(), R"({"albumId":"a","anchorUrl":"u"})");
  EXPECT_EQ(ToJSON(AlbumAnchorFailedData{"a", "e"}).dump(), R"({"albumId":"a","error":"e"})");
  EXPECT_EQ(ToJSON(AlbumShotCompleteData{"a", 2, "u"}).dump(), R"({"albumId":"a","shotIndex":2,"imageUrl":"u"})");
  EXPECT_EQ(ToJSON(AlbumShotFailedData{"a", 2, "e"}).dump(), R"({"albumId":"a","shotIndex":2,"error":"e"})");
  EXPECT_EQ(ShotGeneratingData("a", 2).dump(), R"({"albumId":"a","shotIndex":2})");
}

}  // namespace
}  // namespace korvane::album
