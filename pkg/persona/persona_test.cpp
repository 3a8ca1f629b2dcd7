/*
 * Pins down the persona vocabulary, the default plans and the JSON form of a spec. The vocabulary
 * and defaults tests call the functions directly with literal expectations, so a change to a table
 * needs a matching change here. The JSON test starts from SmallSpec, first without DNA and then
 * with it, to show which members are written, in what order, and which are left out.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pkg/persona/defaults.h"
#include "pkg/persona/spec_json.h"
#include "pkg/persona/vocabulary.h"

namespace korvane::persona {
namespace {

using nlohmann::ordered_json;

TEST(VocabularyTest, ValidityIsExactAndCaseSensitive) {
  EXPECT_TRUE(IsValidEthnicity("southeast_asian"));
  EXPECT_FALSE(IsValidEthnicity("East_Asian"));
  EXPECT_FALSE(IsValidEthnicity("white"));
  EXPECT_TRUE(IsValidGender("non_binary"));
  EXPECT_FALSE(IsValidGender("female"));
  EXPECT_TRUE(IsValidMotionType("smile_reveal"));
  EXPECT_FALSE(IsValidMotionType("smile reveal"));
}

// The cases sit on both sides of each limit: 156 is still "petite" and 157 is "short", 174 is
// "tall" and 175 is "very_tall".
TEST(VocabularyTest, HeightCategoryBounds) {
  const std::vector<std::pair<int, std::string>> cases = {
      {140, "petite"}, {156, "petite"}, {157, "short"}, {162, "short"}, {163, "average"},
      {167, "average"}, {168, "tall"}, {174, "tall"}, {175, "very_tall"}, {200, "very_tall"}};
  for (const auto& [cm, want] : cases) EXPECT_EQ(HeightCategoryFromCM(cm), want) << cm;
}

// Changes one copy, then fetches another; if the function exposed its static table, the edits to
// first would show up in second.
TEST(DefaultsTest, MatrixCopiesAreIndependent) {
  std::vector<ImageSpec> first = DefaultImageMatrix();
  // ASSERT rather than EXPECT, because the indexing below would be out of range on a shorter
  // vector.
  ASSERT_EQ(first.size(), 20u);
  first[0].outfit = "changed";
  first[0].status = "complete";
  std::vector<ImageSpec> second = DefaultImageMatrix();
  EXPECT_EQ(second[0].outfit, "");
  EXPECT_EQ(second[0].status, "pending");
  for (size_t i = 0; i < second.size(); ++i) EXPECT_EQ(second[i].position, static_cast<int>(i) + 1);
  EXPECT_EQ(second[4].tier_name, "Identity");
  EXPECT_EQ(second[5].tier_name, "Expressions");
  EXPECT_EQ(second[11].tier, 3);
  EXPECT_EQ(second[16].tier_name, "Context");
}

TEST(DefaultsTest, FashionCatalogue) {
  std::vector<FashionContext> all = AllFashionContexts();
  ASSERT_EQ(all.size(), 15u);
  for (const FashionContext& context : all) {
    EXPECT_EQ(context.key_pieces.size(), 4u) << context.name;
    EXPECT_EQ(context.brands.size(), 4u) << context.name;
  }
  EXPECT_EQ(AllFashionContextNames().front(), "classic_minimalist");
  EXPECT_EQ(AllFashionContextNames().back(), "luxe_loungewear");
  EXPECT_EQ(FashionContextFor("cottagecore").key_pieces.front(), "prairie dress");
  // Differs from the name above in the capital letter alone, which must count as a miss.
  FashionContext none = FashionContextFor("Cottagecore");
  EXPECT_EQ(none.name, "");
  EXPECT_TRUE(none.key_pieces.empty());
}

// Leaves dna unset on purpose and gives the anchor image recognizable bytes, so the test can
// search the output for them.
PersonaSpec SmallSpec() {
  PersonaSpec spec;
  spec.id = "ps_000000000000000000000001";
  spec.name = {.first = "Mia", .display_name = "Mia"};
  spec.image_matrix = DefaultImageMatrix();
  spec.videos = DefaultVideoMatrix();
  spec.attractiveness = "attractive";
  spec.generation_tier = "everyday";
  spec.anchor_image = std::make_shared<const std::string>("PNGBYTES");
  return spec;
}

TEST(SpecJSONTest, KeysOrderAndOmissions) {
  PersonaSpec spec = SmallSpec();
  ordered_json out = ToJSON(spec);
  std::vector<std::string> keys;
  for (auto it = out.begin(); it != out.end(); ++it) keys.push_back(it.key());
  // Works because ordered_json keeps insertion order. It also proves that "dna" is present:
  // operator[] on a non-const object would insert a null for a missing key, so the next check
  // alone could not tell.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "created_at", "dna", "name", "psychology", "lifestyle",
                                            "image_matrix", "videos", "attractiveness", "generation_tier"}));
  EXPECT_TRUE(out["dna"].is_null());
  EXPECT_EQ(out["name"].dump(), R"({"first":"Mia","display_name":"Mia"})");
  EXPECT_EQ(out["image_matrix"][0].dump().find("outfit"), std::string::npos);
  EXPECT_EQ(out["videos"][2].dump(),
            R"({"motion_type":"lifestyle","status":"pending","duration":"8s","aspect_ratio":"16:9"})");
  // The image bytes must stay out of the serialized text.
  EXPECT_EQ(SpecJSONText(spec).find("PNGBYTES"), std::string::npos);

  // The DNA has to exist before its members can be set through the arrow operator.
  spec.dna = DNA{};
  spec.dna->identity = {.ethnicity = "mixed", .age = 27, .primary_heritage = "hispanic"};
  spec.dna->body.wh_ratio = 0.7;
  ordered_json identity = ToJSON(spec)["dna"]["identity"];
  // With no second heritage set, both related keys are omitted; setting them below makes them
  // appear.
  EXPECT_FALSE(identity.contains("secondary_heritage"));
  EXPECT_FALSE(identity.contains("mix_percentage"));
  spec.dna->identity.secondary_heritage = "east_asian";
  spec.dna->identity.mix_percentage = 60;
  ordered_json dna = ToJSON(spec)["dna"];
  EXPECT_EQ(dna["identity"]["secondary_heritage"], "east_asian");
  EXPECT_EQ(dna["identity"]["mix_percentage"], 60);
  EXPECT_EQ(dna["face"].size(), 23u);
  EXPECT_EQ(dna["face"].begin().key(), "face_shape");
  EXPECT_EQ(dna["voice"].size(), 11u);
  EXPECT_EQ(dna["body"]["wh_ratio"], 0.7);
  // Neither member was set, yet posture_type is written and bust_size is not, so omission is
  // decided per field.
  EXPECT_TRUE(dna["body"].contains("posture_type"));
  EXPECT_FALSE(dna["body"].contains("bust_size"));
}

}  // namespace
}  // namespace korvane::persona
