/*
 * Turns a persona spec and a motion name into one text prompt for a video model. BuildVideoPrompt
 * first makes the parts the motions share, an identity line, an audio line and a pronoun, then
 * sets them into the template of the matching motion. The helpers read only the spec and keep no
 * state, so equal input gives equal text. A spec without DNA still yields a prompt, because each
 * helper that reads DNA has a fallback.
 */
#include <fmt/format.h>

#include "pkg/persona/vocabulary.h"
#include "pkg/personagen/prompts.h"
#include "pkg/strings/strings.h"

namespace korvane::personagen {
namespace {

using persona::PersonaSpec;

// Age, looks and build all come from the DNA, so without it the first name is all that can be
// said.
std::string IdentityLine(const PersonaSpec& spec) {
  if (!spec.dna) return spec.name.first;
  const persona::DNA& d = *spec.dna;
  return fmt::format("{}, a {}-year-old {} {} with {} {} hair, {} build, {} skin.", spec.name.first, d.identity.age,
                     EthnicityAdjective(d.identity.ethnicity), strings::Lower(d.identity.gender), d.face.hair_color,
                     d.face.hair_texture, d.body.build, d.face.skin_tone);
}

// Only the subject pronoun appears in the prompts.
std::string SubjectPronoun(const PersonaSpec& spec) {
  if (spec.dna && spec.dna->identity.gender == "man") return "He";
  if (spec.dna && spec.dna->identity.gender == "non_binary") return "They";
  // Also the answer for a spec without DNA and for gender values other than the two matched
  // exactly above.
  return "She";
}

// Maps stored voice values to spoken descriptions; only the timbre is inserted as stored. Medium
// pitch, clear timbre, medium cadence and "expressive" give "Audio: medium-pitched clear voice,
// natural and conversational delivery, warm and expressive."
std::string AudioLine(const PersonaSpec& spec) {
  if (!spec.dna) return "Natural ambient audio.";
  const persona::VoiceDNA& v = spec.dna->voice;
  // Each default stands for the middle value and for values not listed below it; the tests on one
  // field exclude each other, so their order does not matter.
  std::string pitch = "medium-pitched";
  if (v.pitch == "low" || v.pitch == "very_low") pitch = "lower-pitched";
  if (v.pitch == "high" || v.pitch == "very_high") pitch = "higher-pitched";
  std::string cadence = "natural and conversational";
  if (v.cadence == "fast" || v.cadence == "very_fast") cadence = "upbeat and quick";
  if (v.cadence == "slow" || v.cadence == "very_slow") cadence = "measured and deliberate";
  std::string expressive = "naturally expressive";
  if (v.expressiveness == "animated") expressive = "highly animated with emotional range";
  if (v.expressiveness == "monotone") expressive = "calm and even-toned";
  if (v.expressiveness == "expressive") expressive = "warm and expressive";
  return fmt::format("Audio: {} {} voice, {} delivery, {}.", pitch, v.timbre, cadence, expressive);
}

// The phrase follows "is" in the personality prompt, so it must read as a predicate. A monotone
// voice gets no wording of its own here, unlike in AudioLine.
std::string ExpressiveStyle(const PersonaSpec& spec) {
  if (spec.dna && spec.dna->voice.expressiveness == "animated") return "highly expressive and animated";
  if (spec.dna && spec.dna->voice.expressiveness == "expressive") return "expressive and engaging";
  return "warm and natural";
}

// Returns the activity first and the scene second, to fill "is {} in a {}". A new scene must
// therefore be a singular noun phrase that starts with a consonant sound and has no article.
std::pair<std::string, std::string> ActivityAndScene(const PersonaSpec& spec) {
  const std::string& vacation = spec.lifestyle.vacation_style.primary;
  std::pair<std::string, std::string> out = {"going about their day", "stylish urban environment"};
  if (vacation == "city") out = {"exploring the city", "vibrant city street"};
  if (vacation == "beach" || vacation == "coastal") out = {"walking along the shoreline", "sunny beachside setting"};
  if (vacation == "luxury") out = {"enjoying a refined moment", "luxurious upscale setting"};
  if (vacation == "cultural") out = {"immersed in their surroundings", "culturally rich environment"};
  if (vacation == "adventure") out = {"enjoying the outdoors", "scenic outdoor landscape"};
  // A stated interest outranks the activity derived from the vacation style, but the scene stays:
  // beach with "surfing" first gives "surfing in a sunny beachside setting".
  if (!spec.lifestyle.interests.active.empty()) out.first = spec.lifestyle.interests.active.front();
  return out;
}

}  // namespace

std::string BuildVideoPrompt(const PersonaSpec& spec, std::string_view motion) {
  const std::string identity = IdentityLine(spec);
  const std::string audio = AudioLine(spec);
  const std::string pronoun = SubjectPronoun(spec);
  if (motion == persona::kMotionSmileReveal) {
    return fmt::format(
        "{} {} looks slightly away, then turns directly to camera with a warm, genuine smile \u2014 eyes lighting up, "
        "expression full of warmth and personality. Soft natural lighting, close-up framing, shallow depth of field. "
        "Slow motion for the smile reveal moment. {}",
        identity, pronoun, audio);
  }
  if (motion == persona::kMotionPersonalityMoment) {
    return fmt::format(
        "{} A candid personality moment \u2014 {} is {}, laughing or reacting naturally, full of charisma. Dynamic "
        "handheld camera movement. Golden hour or warm studio lighting. Cut between close-up and mid-shot for "
        "rhythm. {}",
        identity, strings::Lower(pronoun), ExpressiveStyle(spec), audio);
  }
  if (motion == persona::kMotionLifestyle) {
    const auto [activity, scene] = ActivityAndScene(spec);
    return fmt::format(
        "{} A natural lifestyle moment \u2014 {} is {} in a {}. Wide establishing shot transitioning to mid-shot. "
        "Cinematic 16:9 composition, natural movement, vibrant color grading. {}",
        identity, strings::Lower(pronoun), activity, scene, audio);
  }
  // The second sentence uses the first name instead of the pronoun. This template asks for
  // vertical 9:16, the lifestyle one for 16:9; the others name no ratio.
  if (motion == persona::kMotionInvitation) {
    return fmt::format(
        "{} {} looks directly into the camera with a warm, confident expression. {} gestures naturally as if "
        "personally inviting the viewer, making direct eye contact, with a knowing smile. Close-up to mid-shot. "
        "Clean, aspirational background. Cinematic vertical 9:16 framing. {}",
        identity, pronoun, spec.name.first, audio);
  }
  // An unknown or empty motion ends here with a generic prompt, not an error.
  return fmt::format("{} Natural, candid moment, warm natural lighting. {}", identity, audio);
}

}  // namespace korvane::personagen
