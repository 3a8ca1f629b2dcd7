/*
 * Holds the word lists for the face, body and voice categories, the exact-match tests for
 * ethnicity, gender and motion type, and the mapping from centimetres to a height category. The
 * tests search the constant arrays of the header. The three tables are built on first use and
 * handed out by reference, so callers share one copy and cannot change it.
 */
#include "pkg/persona/vocabulary.h"

#include <algorithm>

namespace korvane::persona {
namespace {

// A linear search by full text comparison; the array size is deduced, so lists of different
// lengths share this code. An empty value is refused, since none of the lists searched here has an
// empty entry: "woman" passes, while "Woman" and "" do not.
template <size_t N>
bool Contains(const std::array<std::string_view, N>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

bool IsValidEthnicity(std::string_view code) { return Contains(kEthnicityCodes, code); }
bool IsValidGender(std::string_view gender) { return Contains(kGenderIdentities, gender); }
bool IsValidMotionType(std::string_view motion) { return Contains(kMotionTypes, motion); }

// The tests run upwards, so each needs only its upper bound, and their order matters. For example,
// 162 fails the first test and gives "short", 163 gives "average" and 175 falls through to
// "very_tall". An unset height of 0, or a negative one, ends in "petite".
HeightCategory HeightCategoryFromCM(int cm) {
  if (cm <= 156) return "petite";
  if (cm <= 162) return "short";
  if (cm <= 167) return "average";
  if (cm <= 174) return "tall";
  return "very_tall";
}

const std::array<Category, 23>& FaceCategories() {
  // The keys and their order match FaceFields() in spec_json.cpp, so a category added, renamed or
  // moved here needs the same change there. The views point at string literals, which live as long
  // as the program.
  static const std::array<Category, 23> categories = {{
      {"face_shape", {"oval", "heart", "square", "round", "diamond", "oblong"}},
      {"bone_structure", {"delicate", "moderate", "strong"}},
      {"jawline", {"soft", "rounded", "defined", "angular", "square"}},
      {"cheekbones", {"subtle", "moderate", "prominent", "high"}},
      {"eye_shape", {"almond", "round", "hooded", "monolid", "upturned", "downturned", "deep_set"}},
      {"eye_color", {"dark_brown", "brown", "hazel", "amber", "green", "blue", "gray"}},
      {"eye_spacing", {"close_set", "average", "wide_set"}},
      {"eye_size", {"small", "average", "large"}},
      {"nose_shape", {"button", "straight", "wide", "roman", "aquiline"}},
      {"nose_bridge", {"low", "moderate", "high", "bumped"}},
      {"nose_tip", {"rounded", "pointed", "upturned", "bulbous"}},
      {"lip_shape", {"full", "thin", "bow", "rounded", "wide"}},
      {"lip_fullness", {"subtle", "moderate", "plump", "voluptuous"}},
      {"smile_type", {"subtle", "broad", "asymmetric", "gummy", "closed"}},
      {"brow_shape", {"natural", "arched", "straight", "rounded", "angled"}},
      {"brow_thickness", {"thin", "natural", "thick", "fluffy", "bleached"}},
      {"skin_tone", {"fair", "light", "medium", "olive", "tan", "brown", "dark_brown", "deep"}},
      {"skin_undertone", {"warm", "cool", "neutral"}},
      {"skin_texture", {"smooth", "normal", "textured", "mature"}},
      {"hair_color", {"black", "dark_brown", "brown", "light_brown", "blonde", "red", "auburn", "gray"}},
      {"hair_texture", {"straight", "wavy", "curly", "coily", "kinky"}},
      {"hair_length", {"pixie", "short", "chin", "shoulder", "mid_back", "long", "very_long"}},
      {"hair_thickness", {"fine", "medium", "thick"}},
  }};
  return categories;
}

const std::array<Category, 8>& BodyCategories() {
  // Words recur between categories: "athletic" is both a build and a posture, and "average"
  // appears in three lists. A value therefore means something only together with its key.
  static const std::array<Category, 8> categories = {{
      {"build", {"slender", "athletic", "curvy", "muscular", "average", "plus_curvy", "petite"}},
      {"muscle_definition", {"none", "subtle", "moderate", "defined", "ripped"}},
      {"shoulder_width", {"narrow", "average", "broad"}},
      {"hip_width", {"narrow", "average", "wide"}},
      {"leg_length", {"short", "proportional", "long"}},
      {"torso_length", {"short", "proportional", "long"}},
      {"bust_size", {"small", "medium", "large", "very_large"}},
      {"posture", {"upright", "relaxed", "confident", "athletic"}},
  }};
  return categories;
}

const std::array<Category, 11>& VoiceCategories() {
  // The keys run parallel to VoiceFields() in spec_json.cpp and must stay in step with it.
  static const std::array<Category, 11> categories = {{
      {"pitch", {"very_low", "low", "medium", "high", "very_high"}},
      {"pitch_range", {"narrow", "moderate", "wide"}},
      {"tone", {"warm", "cool", "neutral", "rich", "bright"}},
      {"timbre", {"clear", "smooth", "husky", "breathy", "rich", "crisp"}},
      {"accent", {"north_american", "british", "australian", "global_english", "non_native"}},
      {"accent_strength", {"subtle", "moderate", "strong"}},
      {"cadence", {"very_slow", "slow", "medium", "fast", "very_fast"}},
      {"rhythm_pattern", {"steady", "variable", "dynamic"}},
      {"volume", {"soft", "moderate", "loud"}},
      {"clarity", {"crisp", "natural", "relaxed"}},
      {"expressiveness", {"monotone", "moderate", "expressive", "animated"}},
  }};
  return categories;
}

}  // namespace korvane::persona
