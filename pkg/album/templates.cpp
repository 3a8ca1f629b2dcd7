/*
 * Holds the built-in shot lists and looks them up by name. The lists are file-local constants, and
 * one table pairs each public name with a pointer to its list. Both functions walk that table, so
 * a name that is listed can also be found.
 */
#include "pkg/album/templates.h"

#include <array>
#include <utility>

namespace korvane::album {
namespace {

// Entries are label first, direction second, following the field order of ShotTemplate; swapping
// them still compiles because both are strings.
const std::vector<ShotTemplate> kPortraitSession = {
    {"Headshot", "close-up portrait, direct eye contact, neutral expression, clean studio lighting"},
    {"Casual", "relaxed smile, slight angle, soft natural window light, approachable mood"},
    {"Professional", "confident posture, formal attire, neutral gradient background, polished look"},
    {"Candid", "mid-shot, laughing naturally, environmental context, spontaneous feel"},
    {"Outdoor", "golden hour light, three-quarter angle, natural outdoor setting, warm tones"},
    {"Editorial", "dramatic side lighting, strong shadow, high contrast, artistic mood, magazine style"},
};

const std::vector<ShotTemplate> kProductShoot = {
    {"Hero", "centered, white seamless background, clean even studio lighting, product fills 80% of frame"},
    {"Lifestyle",
     "product in use, aspirational natural setting, shallow depth of field, subject sharp, background blurred"},
    {"Detail",
     "macro close-up, texture and material quality visible, extreme shallow depth of field, pristine clarity"},
    {"Packaging", "box or packaging visible alongside product, minimal flat lay composition, brand colors present"},
};

const std::vector<ShotTemplate> kCharacterSheet = {
    {"Neutral",
     "front-facing, neutral expression, white background, full character visible head to toe, reference sheet style"},
    {"Expression", "close-up on face, exaggerated emotion characteristic to the character, personality forward"},
    {"Action", "mid-shot, dynamic pose, characteristic action or gesture, energy and movement"},
    {"Idle", "relaxed casual pose, slight 3/4 angle, natural resting state, character at ease"},
};

// A new set needs a row here and a larger array size; a raised size without a row would leave an
// entry with an empty name and a null pointer.
const std::array<std::pair<std::string_view, const std::vector<ShotTemplate>*>, 3> kSets = {{
    {"portrait", &kPortraitSession},
    {"product", &kProductShoot},
    {"character", &kCharacterSheet},
}};

}  // namespace

std::vector<std::string_view> TemplateSetNames() {
  std::vector<std::string_view> names;
  for (const auto& set : kSets) names.push_back(set.first);
  return names;
}

const std::vector<ShotTemplate>* FindTemplateSet(std::string_view name) {
  for (const auto& [set_name, shots] : kSets) {
    // The comparison is case-sensitive: "product" finds the four product shots, "Product" falls
    // through to null.
    if (set_name == name) return shots;
  }
  return nullptr;
}

}  // namespace korvane::album
