/*
 * Composes the text prompt for one planned image from labelled sections joined in a fixed order:
 * identity, face and body, pose, clothing, scene, constraints. The first two and the last come
 * from the persona's DNA and are empty without it; the other three come from the image entry. The
 * spec and the entry are only read, and the caller gets the finished text back.
 */
#include <cctype>

#include <fmt/format.h>

#include "pkg/persona/defaults.h"
#include "pkg/personagen/prompts.h"

namespace korvane::personagen {
namespace {

using persona::ImageSpec;
using persona::PersonaSpec;

std::string Replace(std::string text, char from, char to) {
  for (char& c : text) {
    if (c == from) c = to;
  }
  return text;
}

// The cast to unsigned char is needed because passing a negative char to tolower or toupper is
// undefined behaviour.
std::string Cased(std::string text, int (*convert)(int)) {
  for (char& c : text) c = static_cast<char>(convert(static_cast<unsigned char>(c)));
  return text;
}

std::string IdentitySection(const PersonaSpec& spec) {
  if (!spec.dna) return {};
  const persona::IdentityDNA& id = spec.dna->identity;
  std::string ethnicity = EthnicityAdjective(id.ethnicity);
  // With a second heritage, both heritages replace the ethnicity: east_asian and caucasian give
  // "East Asian and white heritage".
  if (id.secondary_heritage) {
    ethnicity = EthnicityAdjective(id.primary_heritage) + " and " + EthnicityAdjective(*id.secondary_heritage) +
                " heritage";
  }
  // Underscores in the build become hyphens, so "plus_curvy" reads "plus-curvy".
  return fmt::format("[IDENTITY] {}-year-old {} {}, {} ({}cm), {} build.", id.age, ethnicity,
                     Cased(id.gender, ::tolower), CentimetresToFeet(spec.dna->body.height_cm),
                     spec.dna->body.height_cm, Replace(spec.dna->body.build, '_', '-'));
}

std::string BiologicalSection(const PersonaSpec& spec) {
  if (!spec.dna) return {};
  const persona::FaceDNA& f = spec.dna->face;
  const persona::BodyDNA& b = spec.dna->body;
  return fmt::format(
      "[FACE] {} face with {} cheekbones, {} jawline, {} eyes ({}, {}, {}), {} nose, {} {} lips, {} brows, {} {} "
      "skin, {} {} hair. [BODY] {} build, {} shoulders, {:.2f} WHR, {} posture.",
      f.face_shape, f.cheekbones, f.jawline, f.eye_shape, f.eye_color, f.eye_size, f.eye_spacing, f.nose_shape,
      f.lip_fullness, f.lip_shape, f.brow_shape, f.skin_tone, f.skin_undertone, f.hair_length, f.hair_texture,
      b.build, b.shoulder_width, b.wh_ratio, b.posture_type);
}

std::string PoseSection(const ImageSpec& e) {
  return fmt::format("[POSE] {} distance, {} angle, {}, {} expression, {}.", e.distance, e.angle, e.subject_position,
                     e.expression, e.pose);
}

std::string ClothingSection(const ImageSpec& e) {
  std::string outfit = e.outfit;
  // An outfit set on the entry wins. Otherwise the first two key pieces of the fashion context
  // stand in, joined by a comma; a context with one piece gives just that piece.
  if (outfit.empty() && !e.fashion_context.empty()) {
    const persona::FashionContext context = persona::FashionContextFor(e.fashion_context);
    for (size_t i = 0; i < context.key_pieces.size() && i < 2; ++i) {
      outfit += (i > 0 ? ", " : "") + context.key_pieces[i];
    }
  }
  return fmt::format("[CLOTHING] {} \u2014 {} style.", outfit, e.clothing_state.empty() ? "stylish" : e.clothing_state);
}

std::string SceneSection(const ImageSpec& e) {
  return fmt::format("[SCENE] {}.", e.scene.empty() ? "neutral background, professional lighting" : e.scene);
}

std::string ConstraintsSection(const PersonaSpec& spec) {
  if (!spec.dna) return {};
  return fmt::format(
      "[CONSTRAINTS] {} SUBJECT ONLY. Human body has EXACTLY 2 arms, 2 legs, 10 fingers total. NO extra limbs, "
      "merged fingers, or anatomical errors. Single coherent face, no duplicate facial features. Maintain "
      "consistent skin tone throughout: {} {} skin.",
      Cased(spec.dna->identity.gender, ::toupper), spec.dna->face.skin_tone, spec.dna->face.skin_undertone);
}

// The result is a view into the argument, so it must be copied before the text behind it goes
// away, as BuildImagePrompt does. The npos check covers text made of blanks alone.
std::string_view TrimBlanks(std::string_view s) {
  const char* blanks = " \t\r\n\f\v";
  size_t start = s.find_first_not_of(blanks);
  if (start == std::string_view::npos) return {};
  return s.substr(start, s.find_last_not_of(blanks) - start + 1);
}

}  // namespace

// Both steps round down: 170 cm is 66.9 inches, cut to 66, which gives 5'6".
std::string CentimetresToFeet(int cm) {
  const int inches = static_cast<int>(cm / 2.54);
  return fmt::format("{}'{}\"", inches / 12, inches % 12);
}

// A code not listed here is passed through unchanged, so an unexpected ethnicity still reaches the
// prompt as it was written.
std::string EthnicityAdjective(std::string_view code) {
  if (code == "mixed") return "mixed-race";
  if (code == "african") return "Black";
  if (code == "hispanic") return "Latina/Hispanic";
  if (code == "caucasian") return "white";
  if (code == "east_asian") return "East Asian";
  if (code == "south_asian") return "South Asian";
  if (code == "middle_eastern") return "Middle Eastern";
  if (code == "southeast_asian") return "Southeast Asian";
  return std::string(code);
}

std::string BuildImagePrompt(const PersonaSpec& spec, const ImageSpec& entry) {
  std::string out;
  // Each section is followed by a space, even an empty one. Without DNA the text therefore starts
  // with two spaces and ends with two, and the final trim removes them.
  for (const std::string& section : {IdentitySection(spec), BiologicalSection(spec), PoseSection(entry),
                                     ClothingSection(entry), SceneSection(entry), ConstraintsSection(spec)}) {
    out += section;
    out += ' ';
  }
  return std::string(TrimBlanks(out));
}

}  // namespace korvane::personagen
