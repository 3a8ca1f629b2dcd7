// The fixed vocabularies of a persona spec.
//
// Every category of the visual and voice "DNA" is plain text: a language
// model fills it, nothing enforces the lists below, and a value outside a
// list is kept as it came (the prompt composers fall back to neutral wording
// for values they do not know). Only ethnicity, gender and motion type have a
// validity test, and it compares the text exactly (case-sensitive).
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace korvane::persona {

using EthnicityCode = std::string;
using GenderIdentity = std::string;
using MotionType = std::string;
using AttractivenessTier = std::string;
using GenerationTier = std::string;
using ImageStatus = std::string;
using VideoStatus = std::string;
using HeightCategory = std::string;
using FashionContextName = std::string;

// In the order the identity prompt lists them.
inline constexpr std::array<std::string_view, 8> kEthnicityCodes = {
    "east_asian", "south_asian", "southeast_asian", "african", "hispanic", "middle_eastern", "caucasian", "mixed"};
inline constexpr std::string_view kEthnicityMixed = "mixed";

inline constexpr std::array<std::string_view, 3> kGenderIdentities = {"woman", "man", "non_binary"};

inline constexpr std::string_view kMotionSmileReveal = "smile_reveal";
inline constexpr std::string_view kMotionPersonalityMoment = "personality_moment";
inline constexpr std::string_view kMotionLifestyle = "lifestyle";
inline constexpr std::string_view kMotionInvitation = "invitation";
inline constexpr std::array<std::string_view, 4> kMotionTypes = {kMotionSmileReveal, kMotionPersonalityMoment,
                                                                 kMotionLifestyle, kMotionInvitation};

inline constexpr std::string_view kAttractive = "attractive";
inline constexpr std::string_view kVeryAttractive = "very_attractive";
inline constexpr std::string_view kStunning = "stunning";

inline constexpr std::string_view kTierSupermodel = "supermodel";
inline constexpr std::string_view kTierInfluencer = "influencer";
inline constexpr std::string_view kTierEveryday = "everyday";

// The status of a planned image or video: pending, then complete or failed.
inline constexpr std::string_view kStatusPending = "pending";
inline constexpr std::string_view kStatusComplete = "complete";
inline constexpr std::string_view kStatusFailed = "failed";

bool IsValidEthnicity(std::string_view code);
bool IsValidGender(std::string_view gender);
bool IsValidMotionType(std::string_view motion);

// Up to 156 cm "petite", to 162 "short", to 167 "average", to 174 "tall",
// above that "very_tall". Any integer maps, however implausible.
HeightCategory HeightCategoryFromCM(int cm);

// One category of the DNA: its JSON key and its allowed values, in the order
// the DNA prompt offers them.
struct Category {
  std::string_view key;
  std::vector<std::string_view> values;
};

// The 23 face categories, in FaceDNA field order.
const std::array<Category, 23>& FaceCategories();
// The body categories with a vocabulary, in BodyDNA order; the posture is
// asked for under "posture". The height category is derived from the
// centimetres, never asked for.
const std::array<Category, 8>& BodyCategories();
// The 11 voice categories, in VoiceDNA field order.
const std::array<Category, 11>& VoiceCategories();

}  // namespace korvane::persona
