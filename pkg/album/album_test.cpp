// The album records' JSON forms, the template sets and the job payloads.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "pkg/album/album.h"
#include "pkg/album/events.h"
#include "pkg/album/templates.h"

namespace korvane::album {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Compares the whole text, so a changed key order fails as well as a changed value. The first shot
// leaves its optional fields unset and the second sets them all.
TEST(AlbumJSONTest, KeysInOrderWithOptionalShotFieldsLeftOut) {
  // 09:30 UTC on 31 January 2025. The second shot adds 250 ms, which must appear as ".25Z" without
  // a trailing zero, while whole seconds have no fraction.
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
  // An empty list must stay an array, not become null.
  EXPECT_EQ(ToJSON(Album{}).at("shots"), nlohmann::ordered_json::array());
}

// These texts are the "status" values in the JSON, so renaming one changes what readers of it
// receive.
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
  // The count with the first and last label catches a set that was cut short, extended or had its
  // ends swapped.
  for (const Case& c : {Case{"portrait", 6, "Headshot", "Editorial"}, Case{"product", 4, "Hero", "Packaging"},
                        Case{"character", 4, "Neutral", "Idle"}}) {
    const std::vector<ShotTemplate>* set = FindTemplateSet(c.name);
    // ASSERT ends the test here, because the lines below dereference the pointer.
    ASSERT_NE(set, nullptr) << c.name;
    ASSERT_EQ(set->size(), c.count) << c.name;
    EXPECT_EQ(set->front().label, c.first_label);
    EXPECT_EQ(set->back().label, c.last_label);
    for (const ShotTemplate& shot : *set) EXPECT_FALSE(shot.direction.empty()) << c.name << " " << shot.label;
  }
  // Needs no null check of its own: the loop has already asserted that "product" exists.
  EXPECT_EQ(FindTemplateSet("product")->front().direction,
            "centered, white seamless background, clean even studio lighting, product fills 80% of frame");
  // Names must match exactly: an empty name, a capital letter or a trailing space finds nothing.
  for (std::string_view other : {"", "Portrait", "portrait ", "landscape"}) {
    EXPECT_EQ(FindTemplateSet(other), nullptr) << other;
  }
}

// Pins the exact text of each payload. The shot index is a number, and a failure carries "error"
// where a success carries the URL.
TEST(AlbumEventDataTest, Forms) {
  EXPECT_EQ(ToJSON(AlbumAnchorCompleteData{"a", "u"}).dump(), R"({"albumId":"a","anchorUrl":"u"})");
  EXPECT_EQ(ToJSON(AlbumAnchorFailedData{"a", "e"}).dump(), R"({"albumId":"a","error":"e"})");
  EXPECT_EQ(ToJSON(AlbumShotCompleteData{"a", 2, "u"}).dump(), R"({"albumId":"a","shotIndex":2,"imageUrl":"u"})");
  EXPECT_EQ(ToJSON(AlbumShotFailedData{"a", 2, "e"}).dump(), R"({"albumId":"a","shotIndex":2,"error":"e"})");
  // This one is dumped directly, without ToJSON, and holds only the album and the index, as there
  // is no result yet.
  EXPECT_EQ(ShotGeneratingData("a", 2).dump(), R"({"albumId":"a","shotIndex":2})");
}

}  // namespace
}  // namespace korvane::album
