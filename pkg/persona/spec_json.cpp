/*
 * Turns a persona spec into an ordered JSON tree and from that into one line of text. The record
 * overloads each build one object and are nested into the next larger one, up to the whole spec.
 * Small helpers choose, key by key, whether an empty value is written or left out. Since
 * ordered_json keeps insertion order, the order of the statements is the order of the keys in the
 * output. The face and voice parts are not spelled out but walked through the member-pointer
 * tables defined at the end.
 */
#include "pkg/persona/spec_json.h"

#include <nlohmann/json.hpp>

#include "pkg/timefmt/timefmt.h"

namespace korvane::persona {
namespace {

using nlohmann::ordered_json;

// Writes the key even when the value is empty, so a reader can count on finding it. The IfSet
// variants below drop the key instead.
void Text(ordered_json& out, const char* key, const std::string& value) { out[key] = value; }
void TextIfSet(ordered_json& out, const char* key, const std::string& value) {
  if (!value.empty()) out[key] = value;
}
void ListIfSet(ordered_json& out, const char* key, const std::vector<std::string>& list) {
  if (!list.empty()) out[key] = list;
}
// Zero stands for "not set", so this suits only numbers for which a real zero need not be told
// apart from an absent one.
void IntIfSet(ordered_json& out, const char* key, int value) {
  if (value != 0) out[key] = value;
}

// A default-constructed ordered_json is null and turns into an object at its first key assignment.
// Because "first" is written unconditionally, a wholly empty name still gives an object,
// {"first":""}, and not null.
ordered_json ToJSON(const NameSpec& name) {
  ordered_json out;
  Text(out, "first", name.first);
  TextIfSet(out, "last", name.last);
  TextIfSet(out, "middle", name.middle);
  TextIfSet(out, "nickname", name.nickname);
  TextIfSet(out, "display_name", name.display_name);
  return out;
}

ordered_json ToJSON(const TraitScore& trait) {
  ordered_json out;
  // Written even at 0, so a trait that was never scored shows up as a score of 0 and not as a
  // missing key.
  out["score"] = trait.score;
  if (!trait.facets.empty()) {
    ordered_json facets = ordered_json::object();
    // std::map iterates in sorted key order, so facets come out alphabetically and not in the
    // order they were added.
    for (const auto& [key, value] : trait.facets) facets[key] = value;
    out["facets"] = std::move(facets);
  }
  TextIfSet(out, "behavioral_implications", trait.behavioral_implications);
  return out;
}

ordered_json ToJSON(const Psychology& psych) {
  ordered_json hexaco;
  hexaco["honesty_humility"] = ToJSON(psych.hexaco.honesty_humility);
  hexaco["emotionality"] = ToJSON(psych.hexaco.emotionality);
  hexaco["extraversion"] = ToJSON(psych.hexaco.extraversion);
  hexaco["agreeableness"] = ToJSON(psych.hexaco.agreeableness);
  hexaco["conscientiousness"] = ToJSON(psych.hexaco.conscientiousness);
  hexaco["openness"] = ToJSON(psych.hexaco.openness);
  ordered_json attachment;
  Text(attachment, "primary", psych.attachment.primary);
  TextIfSet(attachment, "pattern", psych.attachment.pattern);
  ListIfSet(attachment, "triggers", psych.attachment.triggers);
  TextIfSet(attachment, "growth_edge", psych.attachment.growth_edge);
  // All four members are optional, so this must start as an explicit object. With a plain default
  // value and nothing set, "values" would be written as null instead of {}.
  ordered_json values = ordered_json::object();
  ListIfSet(values, "core", psych.values.core);
  TextIfSet(values, "life_philosophy", psych.values.life_philosophy);
  TextIfSet(values, "spirituality", psych.values.spirituality);
  TextIfSet(values, "political", psych.values.political);
  ordered_json out;
  out["hexaco"] = std::move(hexaco);
  out["attachment"] = std::move(attachment);
  out["values"] = std::move(values);
  return out;
}

ordered_json ToJSON(const Lifestyle& life) {
  ordered_json interests;
  // The five interest lists are assigned directly and not through ListIfSet, so an empty one
  // appears as [] and all five keys are present in the output.
  interests["creative"] = life.interests.creative;
  interests["active"] = life.interests.active;
  interests["social"] = life.interests.social;
  interests["intellectual"] = life.interests.intellectual;
  interests["lifestyle"] = life.interests.lifestyle;
  ordered_json fashion;
  Text(fashion, "primary", life.fashion_sense.primary);
  TextIfSet(fashion, "secondary", life.fashion_sense.secondary);
  ListIfSet(fashion, "signature_details", life.fashion_sense.signature_details);
  ordered_json vacation;
  Text(vacation, "primary", life.vacation_style.primary);
  ListIfSet(vacation, "activities", life.vacation_style.activities);
  ListIfSet(vacation, "dream_destinations", life.vacation_style.dream_destinations);
  ordered_json out;
  out["interests"] = std::move(interests);
  out["fashion_sense"] = std::move(fashion);
  out["vacation_style"] = std::move(vacation);
  return out;
}

ordered_json ToJSON(const DNA& dna) {
  const IdentityDNA& id = dna.identity;
  ordered_json identity;
  Text(identity, "ethnicity", id.ethnicity);
  identity["age"] = id.age;
  Text(identity, "gender", id.gender);
  Text(identity, "nationality", id.nationality);
  TextIfSet(identity, "birth_city", id.birth_city);
  TextIfSet(identity, "current_city", id.current_city);
  Text(identity, "primary_heritage", id.primary_heritage);
  // The test is whether the optional holds a value, not whether its text is empty: a heritage set
  // to an empty text would still be written.
  if (id.secondary_heritage) identity["secondary_heritage"] = *id.secondary_heritage;
  IntIfSet(identity, "mix_percentage", id.mix_percentage);

  ordered_json face;
  // Each table row pairs a key with a pointer to a FaceDNA member, and .*member reads that member
  // from this face. The row order is thus the key order, and a face field without a row would be
  // missing from the JSON. Empty texts are written too.
  for (const auto& [key, member] : FaceFields()) face[std::string(key)] = dna.face.*member;
  ListIfSet(face, "unique_features", dna.face.unique_features);

  const BodyDNA& b = dna.body;
  ordered_json body;
  Text(body, "height", b.height);
  body["height_cm"] = b.height_cm;
  Text(body, "build", b.build);
  body["body_fat_percent"] = b.body_fat_percent;
  Text(body, "muscle_definition", b.muscle_definition);
  Text(body, "shoulder_width", b.shoulder_width);
  Text(body, "hip_width", b.hip_width);
  body["wh_ratio"] = b.wh_ratio;
  Text(body, "leg_length", b.leg_length);
  Text(body, "torso_length", b.torso_length);
  // The one optional key of the body object; the numbers around it are written even when they are
  // 0.
  TextIfSet(body, "bust_size", b.bust_size);
  Text(body, "posture_type", b.posture_type);

  ordered_json voice;
  for (const auto& [key, member] : VoiceFields()) voice[std::string(key)] = dna.voice.*member;

  ordered_json out;
  out["identity"] = std::move(identity);
  out["face"] = std::move(face);
  out["body"] = std::move(body);
  out["voice"] = std::move(voice);
  return out;
}

}  // namespace

// The outfit, fashion context, prompt and URL appear once they have been filled in, so an entry
// that is still only planned has a shorter object. The keys that describe the shot, and the
// status, are written regardless.
ordered_json ToJSON(const ImageSpec& image) {
  ordered_json out;
  out["position"] = image.position;
  out["tier"] = image.tier;
  Text(out, "tier_name", image.tier_name);
  Text(out, "distance", image.distance);
  Text(out, "angle", image.angle);
  Text(out, "subject_position", image.subject_position);
  Text(out, "expression", image.expression);
  Text(out, "pose", image.pose);
  Text(out, "clothing_state", image.clothing_state);
  Text(out, "scene", image.scene);
  TextIfSet(out, "outfit", image.outfit);
  TextIfSet(out, "fashion_context", image.fashion_context);
  TextIfSet(out, "prompt", image.prompt);
  TextIfSet(out, "url", image.url);
  Text(out, "status", image.status);
  return out;
}

ordered_json ToJSON(const VideoSpec& video) {
  ordered_json out;
  Text(out, "motion_type", video.motion_type);
  TextIfSet(out, "prompt", video.prompt);
  TextIfSet(out, "url", video.url);
  Text(out, "status", video.status);
  Text(out, "duration", video.duration);
  Text(out, "aspect_ratio", video.aspect_ratio);
  return out;
}

ordered_json ToJSON(const FashionContext& context) {
  ordered_json out;
  Text(out, "name", context.name);
  Text(out, "description", context.description);
  out["key_pieces"] = context.key_pieces;
  out["brands"] = context.brands;
  Text(out, "silhouette", context.silhouette);
  return out;
}

ordered_json ToJSON(const PersonaSpec& spec) {
  ordered_json out;
  out["id"] = spec.id;
  out["created_at"] = timefmt::RFC3339Nano(spec.created_at);
  // The ordered_json(nullptr) gives both branches the same type and puts an explicit null under
  // the key.
  out["dna"] = spec.dna ? ToJSON(*spec.dna) : ordered_json(nullptr);
  out["name"] = ToJSON(spec.name);
  out["psychology"] = ToJSON(spec.psychology);
  out["lifestyle"] = ToJSON(spec.lifestyle);
  // Starting from array() makes a spec without images produce []; a default-constructed value
  // would stay null when the loop adds nothing. The videos below follow the same rule.
  ordered_json images = ordered_json::array();
  for (const ImageSpec& image : spec.image_matrix) images.push_back(ToJSON(image));
  out["image_matrix"] = std::move(images);
  ordered_json videos = ordered_json::array();
  for (const VideoSpec& video : spec.videos) videos.push_back(ToJSON(video));
  out["videos"] = std::move(videos);
  out["attractiveness"] = spec.attractiveness;
  out["generation_tier"] = spec.generation_tier;
  // A profile that is present but has two empty texts is written as {}, while an absent profile
  // leaves no key at all. The explicit object() is what keeps the first case from becoming null.
  if (spec.diversity_profile) {
    ordered_json diversity = ordered_json::object();
    TextIfSet(diversity, "representation_notes", spec.diversity_profile->representation_notes);
    TextIfSet(diversity, "cultural_background", spec.diversity_profile->cultural_background);
    out["diversity_profile"] = std::move(diversity);
  }
  return out;
}

std::string SpecJSONText(const PersonaSpec& spec) {
  // Model answers may carry broken UTF-8 into a text; replace it rather than fail.
  return ToJSON(spec).dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

const std::array<FaceField, 23>& FaceFields() {
  // Built once, on the first call, and alive until the program ends, so callers may keep the
  // reference. The size must match the number of rows: an extra row does not compile, but a
  // missing one leaves a last entry with an empty key and a null member pointer, which the loop in
  // ToJSON would then dereference.
  static const std::array<FaceField, 23> fields = {{
      {"face_shape", &FaceDNA::face_shape},     {"bone_structure", &FaceDNA::bone_structure},
      {"jawline", &FaceDNA::jawline},           {"cheekbones", &FaceDNA::cheekbones},
      {"eye_shape", &FaceDNA::eye_shape},       {"eye_color", &FaceDNA::eye_color},
      {"eye_spacing", &FaceDNA::eye_spacing},   {"eye_size", &FaceDNA::eye_size},
      {"nose_shape", &FaceDNA::nose_shape},     {"nose_bridge", &FaceDNA::nose_bridge},
      {"nose_tip", &FaceDNA::nose_tip},         {"lip_shape", &FaceDNA::lip_shape},
      {"lip_fullness", &FaceDNA::lip_fullness}, {"smile_type", &FaceDNA::smile_type},
      {"brow_shape", &FaceDNA::brow_shape},     {"brow_thickness", &FaceDNA::brow_thickness},
      {"skin_tone", &FaceDNA::skin_tone},       {"skin_undertone", &FaceDNA::skin_undertone},
      {"skin_texture", &FaceDNA::skin_texture}, {"hair_color", &FaceDNA::hair_color},
      {"hair_texture", &FaceDNA::hair_texture}, {"hair_length", &FaceDNA::hair_length},
      {"hair_thickness", &FaceDNA::hair_thickness},
  }};
  return fields;
}

const std::array<VoiceField, 11>& VoiceFields() {
  // The same size rule holds here: a new voice field needs its member, its row and a larger count,
  // both here and in the header's declaration.
  static const std::array<VoiceField, 11> fields = {{
      {"pitch", &VoiceDNA::pitch},
      {"pitch_range", &VoiceDNA::pitch_range},
      {"tone", &VoiceDNA::tone},
      {"timbre", &VoiceDNA::timbre},
      {"accent", &VoiceDNA::accent},
      {"accent_strength", &VoiceDNA::accent_strength},
      {"cadence", &VoiceDNA::cadence},
      {"rhythm_pattern", &VoiceDNA::rhythm_pattern},
      {"volume", &VoiceDNA::volume},
      {"clarity", &VoiceDNA::clarity},
      {"expressiveness", &VoiceDNA::expressiveness},
  }};
  return fields;
}

}  // namespace korvane::persona
