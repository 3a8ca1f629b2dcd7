// PersonaSpec: the complete generated description of one synthetic person
// (name, personality, lifestyle, visual and voice "DNA", 20 planned photographs
// and 4 planned videos), and the records it is made of.
//
// The generator (pkg/personagen) fills a persona spec stage by stage; the
// image and video steps write their prompts, URLs and statuses back into its
// entries. Its JSON form (spec_json.h) is stored with the persona record and
// read by other programs.
#pragma once

#include <array>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/persona/vocabulary.h"

namespace korvane::persona {

struct NameSpec {
  std::string first{};
  std::string last{};
  std::string middle{};
  std::string nickname{};
  std::string display_name{};
};

// What the identity stage answers; the persona spec keeps only the name and
// copies the rest into its DNA.
struct CoreIdentity {
  NameSpec name{};
  int age = 0;
  GenderIdentity gender{};
  EthnicityCode ethnicity{};
  std::string nationality{};
  std::string sexuality{};
  std::string occupation{};
  std::string birth_city{};
  std::string current_city{};
};

struct TraitScore {
  int score = 0;  // asked for on a 1 to 10 scale; never clamped
  std::map<std::string, std::string> facets{};  // never filled here
  std::string behavioral_implications{};
};

// The six HEXACO dimensions, in this order.
struct HEXACOProfile {
  TraitScore honesty_humility{};
  TraitScore emotionality{};
  TraitScore extraversion{};
  TraitScore agreeableness{};
  TraitScore conscientiousness{};
  TraitScore openness{};
};

struct AttachmentStyle {
  std::string primary{};  // asked for as secure, anxious, avoidant or disorganized
  std::string pattern{};
  std::vector<std::string> triggers{};  // never filled here
  std::string growth_edge{};            // never filled here
};

struct Values {
  std::vector<std::string> core{};
  std::string life_philosophy{};
  std::string spirituality{};  // never filled here
  std::string political{};     // never filled here
};

struct Psychology {
  HEXACOProfile hexaco{};
  AttachmentStyle attachment{};
  Values values{};
};

struct Interests {
  std::vector<std::string> creative{};
  std::vector<std::string> active{};
  std::vector<std::string> social{};
  std::vector<std::string> intellectual{};
  std::vector<std::string> lifestyle{};
};

struct FashionSense {
  FashionContextName primary{};
  FashionContextName secondary{};
  std::vector<std::string> signature_details{};
};

struct VacationStyle {
  std::string primary{};  // asked for as beach, city, adventure, luxury or cultural
  std::vector<std::string> activities{};
  std::vector<std::string> dream_destinations{};
};

struct Lifestyle {
  Interests interests{};
  FashionSense fashion_sense{};
  VacationStyle vacation_style{};
};

struct IdentityDNA {
  EthnicityCode ethnicity{};
  int age = 0;
  GenderIdentity gender{};
  std::string nationality{};
  std::string birth_city{};    // never filled here
  std::string current_city{};  // never filled here
  // The ethnicity, or for a mixed persona the heritage named first.
  EthnicityCode primary_heritage{};
  std::optional<EthnicityCode> secondary_heritage{};
  int mix_percentage = 0;  // set only together with secondary_heritage
};

// The 23 face categories (vocabularies in vocabulary.h), in JSON order.
struct FaceDNA {
  std::string face_shape{}, bone_structure{}, jawline{}, cheekbones{};
  std::string eye_shape{}, eye_color{}, eye_spacing{}, eye_size{};
  std::string nose_shape{}, nose_bridge{}, nose_tip{};
  std::string lip_shape{}, lip_fullness{}, smile_type{};
  std::string brow_shape{}, brow_thickness{};
  std::string skin_tone{}, skin_undertone{}, skin_texture{};
  std::string hair_color{}, hair_texture{}, hair_length{}, hair_thickness{};
  std::vector<std::string> unique_features{};  // no vocabulary; never filled here
};

struct BodyDNA {
  HeightCategory height{};  // derived from height_cm
  int height_cm = 0;
  std::string build{};
  int body_fat_percent = 0;
  std::string muscle_definition{};
  std::string shoulder_width{};
  std::string hip_width{};
  double wh_ratio = 0;  // waist-to-hip
  std::string leg_length{};
  std::string torso_length{};
  std::string bust_size{};
  std::string posture_type{};  // asked for under "posture"
};

// The 11 voice categories, in JSON order.
struct VoiceDNA {
  std::string pitch{}, pitch_range{}, tone{}, timbre{}, accent{}, accent_strength{};
  std::string cadence{}, rhythm_pattern{}, volume{}, clarity{}, expressiveness{};
};

struct DNA {
  IdentityDNA identity{};
  FaceDNA face{};
  BodyDNA body{};
  VoiceDNA voice{};
};

// One planned photograph. Position 1 is the anchor image.
struct ImageSpec {
  int position = 0;  // 1 to 20
  int tier = 0;      // 1 to 4
  std::string tier_name{};
  std::string distance{};
  std::string angle{};
  std::string subject_position{};
  std::string expression{};
  std::string pose{};
  std::string clothing_state{};  // decides the outfit
  std::string scene{};
  std::string outfit{};
  FashionContextName fashion_context{};
  std::string prompt{};
  std::string url{};
  ImageStatus status{};
};

// One planned video.
struct VideoSpec {
  MotionType motion_type{};
  std::string prompt{};
  std::string url{};
  VideoStatus status{};
  std::string duration{};      // such as "5s"
  std::string aspect_ratio{};  // such as "9:16"
};

// One entry of the fashion catalogue (fashion.h).
struct FashionContext {
  FashionContextName name{};
  std::string description{};
  std::vector<std::string> key_pieces{};
  std::vector<std::string> brands{};  // used by no prompt
  std::string silhouette{};
};

// Never filled by this system.
struct DiversityProfile {
  std::string representation_notes{};
  std::string cultural_background{};
};

struct PersonaSpec {
  std::string id{};  // "ps_" and 24 lower-case hexadecimal digits
  std::chrono::system_clock::time_point created_at{};
  std::optional<DNA> dna{};
  NameSpec name{};
  Psychology psychology{};
  Lifestyle lifestyle{};
  std::vector<ImageSpec> image_matrix{};
  std::vector<VideoSpec> videos{};
  // The PNG bytes of the position-1 image once generated; never serialised.
  // Shared, never modified.
  std::shared_ptr<const std::string> anchor_image{};
  AttractivenessTier attractiveness{};
  GenerationTier generation_tier{};
  std::optional<DiversityProfile> diversity_profile{};
};

// The face and voice fields by JSON key, in JSON order, for code that walks
// them (the JSON writer, the model-answer reader).
using FaceField = std::pair<std::string_view, std::string FaceDNA::*>;
using VoiceField = std::pair<std::string_view, std::string VoiceDNA::*>;
const std::array<FaceField, 23>& FaceFields();
const std::array<VoiceField, 11>& VoiceFields();

}  // namespace korvane::persona
