/*
 * Pins the exact wording of the image and video prompts, since a change in punctuation or section
 * order changes what the model is asked. Two fixtures feed the tests: a planned image entry, and a
 * persona whose DNA takes the less common branches. Each composer is tried without DNA first and
 * then with it, and single fields are changed between checks to show which words depend on them.
 */
#include "pkg/personagen/prompts.h"

#include <gtest/gtest.h>

namespace korvane::personagen {
namespace {

// Sets clothing, scene and outfit explicitly, so that a test can blank them one by one to reach
// the fallback wording.
persona::ImageSpec Entry() {
  return persona::ImageSpec{.position = 2,
                            .distance = "close",
                            .angle = "front",
                            .subject_position = "standing",
                            .expression = "natural smile",
                            .pose = "selfie angle",
                            .clothing_state = "casual",
                            .scene = "park",
                            .outfit = "denim jacket"};
}

// A mixed heritage, a non-binary gender and a curvy build each need wording of their own, so this
// one persona covers several branches. The tests depend on these exact values.
persona::PersonaSpec WithDNA() {
  persona::PersonaSpec spec;
  spec.name.first = "Ana";
  persona::DNA dna;
  dna.identity = {.ethnicity = "mixed", .age = 26, .gender = "non_binary", .primary_heritage = "hispanic",
                  .secondary_heritage = "east_asian", .mix_percentage = 60};
  dna.face.skin_tone = "olive";
  dna.face.skin_undertone = "warm";
  dna.face.hair_color = "dark_brown";
  dna.face.hair_texture = "wavy";
  dna.body = {.height_cm = 170, .build = "plus_curvy", .shoulder_width = "broad", .wh_ratio = 0.7, .posture_type = "upright"};
  dna.voice = {.pitch = "low", .timbre = "husky", .cadence = "very_fast", .expressiveness = "monotone"};
  spec.dna = dna;
  return spec;
}

TEST(ImagePromptTest, WithoutDNAOnlyTheEntrySections) {
  persona::ImageSpec entry = Entry();
  EXPECT_EQ(BuildImagePrompt(persona::PersonaSpec{}, entry),
            "[POSE] close distance, front angle, standing, natural smile expression, selfie angle. "
            "[CLOTHING] denim jacket \u2014 casual style. [SCENE] park.");
  // With no outfit the clothing comes from fashion_context, an empty clothing_state reads as
  // "stylish", and an empty scene becomes the neutral background. Only the end of the prompt is
  // compared, as the pose section is unchanged.
  entry.scene = "";
  entry.clothing_state = "";
  entry.outfit = "";
  entry.fashion_context = "dark_academia";
  EXPECT_TRUE(BuildImagePrompt(persona::PersonaSpec{}, entry)
                  .ends_with("[CLOTHING] tweed blazer, turtleneck \u2014 stylish style. "
                             "[SCENE] neutral background, professional lighting."));
}

TEST(ImagePromptTest, DNASections) {
  // The build is spelled "plus-curvy" in the identity section but keeps its raw "plus_curvy" in
  // the body section. The ratio 0.7 is printed with two decimals, as 0.70.
  const std::string prompt = BuildImagePrompt(WithDNA(), Entry());
  EXPECT_TRUE(prompt.starts_with(
      "[IDENTITY] 26-year-old Latina/Hispanic and East Asian heritage non_binary, 5'6\" (170cm), plus-curvy build. "
      "[FACE] "))
      << prompt;
  EXPECT_NE(prompt.find("[BODY] plus_curvy build, broad shoulders, 0.70 WHR, upright posture."), std::string::npos) << prompt;
  EXPECT_TRUE(prompt.ends_with("[CONSTRAINTS] NON_BINARY SUBJECT ONLY. Human body has EXACTLY 2 arms, 2 legs, 10 "
                               "fingers total. NO extra limbs, merged fingers, or anatomical errors. Single coherent "
                               "face, no duplicate facial features. Maintain consistent skin tone throughout: olive "
                               "warm skin."))
      << prompt;
  // 180 / 2.54 is 70.87 inches, cut to 70, which is 5 feet 10; rounding would give 5'11". In the
  // same way the 170 cm above is 66.9 inches, cut to 66, or 5'6".
  EXPECT_EQ(CentimetresToFeet(180), "5'10\"");
  EXPECT_EQ(EthnicityAdjective("martian"), "martian");
}

TEST(VideoPromptTest, IdentityLineMotionAndAudio) {
  // Without DNA the identity line shrinks to the bare name, the pronoun is "She" and the audio
  // line is the ambient default.
  persona::PersonaSpec bare;
  bare.name.first = "Ana";
  EXPECT_EQ(BuildVideoPrompt(bare, "smile_reveal"),
            "Ana She looks slightly away, then turns directly to camera with a warm, genuine smile \u2014 eyes "
            "lighting up, expression full of warmth and personality. Soft natural lighting, close-up framing, shallow "
            "depth of field. Slow motion for the smile reveal moment. Natural ambient audio.");

  persona::PersonaSpec spec = WithDNA();
  const std::string identity =
      "Ana, a 26-year-old mixed-race non_binary with dark_brown wavy hair, plus_curvy build, olive skin.";
  const std::string audio = "Audio: lower-pitched husky voice, upbeat and quick delivery, calm and even-toned.";
  // "dance" has no scene of its own, so the neutral sentence stands between the identity and audio
  // lines, which stay complete.
  EXPECT_EQ(BuildVideoPrompt(spec, "dance"),
            identity + " Natural, candid moment, warm natural lighting. " + audio);
  EXPECT_NE(BuildVideoPrompt(spec, "personality_moment").find("they is warm and natural, laughing"),
            std::string::npos);
  EXPECT_NE(BuildVideoPrompt(spec, "invitation").find("They looks directly into the camera"), std::string::npos);

  // The coastal style alone supplies both the activity, walking along the shoreline, and the
  // beachside setting.
  spec.lifestyle.vacation_style.primary = "coastal";
  EXPECT_NE(BuildVideoPrompt(spec, "lifestyle").find("they is walking along the shoreline in a sunny beachside setting."),
            std::string::npos);
  // Builds on the coastal style set above: an active interest replaces the activity, while the
  // setting still comes from the vacation style.
  spec.lifestyle.interests.active = {"surfing"};
  EXPECT_NE(BuildVideoPrompt(spec, "lifestyle").find("they is surfing in a sunny beachside setting."),
            std::string::npos);
}

}  // namespace
}  // namespace korvane::personagen
