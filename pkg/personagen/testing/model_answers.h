// Well-formed answers of a language model to the four persona questions, in
// the order they are asked, for tests that need a whole persona spec made.
#pragma once

#include <array>
#include <string_view>

namespace korvane::personagen::testing {

// Supplies four canned JSON replies that fit ScriptedText, which hands out one answer per request
// by position. kSpecAnswers gathers them as identity, psychology, lifestyle, DNA, so the first
// request gets the identity answer and the fourth the DNA answer. Line breaks inside the raw
// literals fall outside the quoted strings, where JSON reads them as whitespace.
inline constexpr std::string_view kIdentityAnswer = R"({"first_name":"Lena","last_name":"Park","nickname":"",
 "age":27,"gender":"woman","ethnicity":"east_asian","nationality":"South Korea","sexuality":"heterosexual",
 "occupation":"photographer","birth_city":"Busan","current_city":"Seoul"})";

// Two of the six scored traits carry behavioral_implications and the other four give a bare score,
// so tests using this answer meet both shapes.
inline constexpr std::string_view kPsychologyAnswer = R"({
 "honesty_humility":{"score":7,"behavioral_implications":"fair"},
 "emotionality":{"score":5},"extraversion":{"score":8},"agreeableness":{"score":6},
 "conscientiousness":{"score":7},"openness":{"score":9,"behavioral_implications":"curious"},
 "attachment_primary":"secure","attachment_pattern":"Trusting.","core_values":["craft","honesty"],
 "life_philosophy":"Look closer."})";

inline constexpr std::string_view kLifestyleAnswer = R"({"creative_interests":["film photography"],
 "active_interests":["surfing"],"social_interests":["gallery openings"],"intellectual_interests":["history"],
 "lifestyle_interests":["coffee"],"fashion_primary":"streetwear_chic","fashion_secondary":"romantic_feminine",
 "fashion_signature_details":["silver rings"],"vacation_primary":"beach","vacation_activities":["snorkeling"],
 "dream_destinations":["Lisbon"]})";

// Measurements are bare JSON numbers, wh_ratio being the one fraction, while descriptive traits
// are strings; quoting a number would change its JSON type.
inline constexpr std::string_view kDNAAnswer = R"({"face_shape":"oval","bone_structure":"delicate",
 "jawline":"soft","cheekbones":"high","eye_shape":"almond","eye_color":"dark_brown","eye_spacing":"average",
 "eye_size":"average","nose_shape":"button","nose_bridge":"low","nose_tip":"rounded","lip_shape":"bow",
 "lip_fullness":"moderate","smile_type":"broad","brow_shape":"natural","brow_thickness":"natural",
 "skin_tone":"light","skin_undertone":"warm","skin_texture":"smooth","hair_color":"black",
 "hair_texture":"straight","hair_length":"long","hair_thickness":"thick","height_cm":165,"build":"slender",
 "body_fat_percent":20,"muscle_definition":"subtle","shoulder_width":"narrow","hip_width":"average",
 "wh_ratio":0.72,"leg_length":"long","torso_length":"proportional","bust_size":"medium","posture":"relaxed",
 "pitch":"medium","pitch_range":"moderate","tone":"warm","timbre":"clear","accent":"global_english",
 "accent_strength":"subtle","cadence":"medium","rhythm_pattern":"steady","volume":"moderate",
 "clarity":"natural","expressiveness":"expressive"})";

// Keep the asking order: ScriptedText picks by index alone and does not look at the question. The
// views point at string literals, so they stay valid for the whole program.
inline constexpr std::array<std::string_view, 4> kSpecAnswers = {kIdentityAnswer, kPsychologyAnswer,
                                                                  kLifestyleAnswer, kDNAAnswer};

}  // namespace korvane::personagen::testing
