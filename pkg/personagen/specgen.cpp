/*
 * Builds a synthetic persona from a short seed through four language-model calls, each stage
 * writing a prompt that names the JSON keys it then reads back into a struct. Results flow
 * forward: the identity feeds the three later prompts, the psychology scores feed the lifestyle
 * prompt, and the chosen fashion style feeds the visual one. The remaining steps need no model;
 * they fill image outfits from the lifestyle, infer tiers from the seed description and draw a
 * random id. The first stage to fail ends the run with an error naming it.
 */
#include "pkg/personagen/specgen.h"

#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "pkg/persona/defaults.h"
#include "pkg/persona/vocabulary.h"
#include "pkg/personagen/llm_answer.h"
#include "pkg/strings/strings.h"
#include "pkg/utf8/utf8.h"

namespace korvane::personagen {
namespace {

using persona::CoreIdentity;
using persona::DNA;
using persona::Lifestyle;
using persona::Psychology;

// The model-call settings of one stage.
struct Stage {
  int max_tokens;
  double temperature;
  std::chrono::seconds timeout;
};
// One setting per stage, in running order. The tests pin the token limits and temperatures, so a
// change here needs the same change there.
constexpr Stage kIdentityStage{400, 0.8, std::chrono::seconds(30)};
constexpr Stage kPsychologyStage{600, 0.7, std::chrono::seconds(30)};
constexpr Stage kLifestyleStage{500, 0.8, std::chrono::seconds(30)};
constexpr Stage kDNAStage{900, 0.6, std::chrono::seconds(45)};

// Asks the model and reads its answer; "LLM call: ..." or "parsing <what>
// response: ...".
Error Ask(const Context& ctx, const textgen::Manager& text, const Stage& stage, const std::string& prompt,
          std::string_view what, const std::function<void(AnswerFields&)>& read) {
  Result<textgen::TextResponse> answer = text.GenerateText(
      ctx, textgen::TextRequest{.prompt = prompt,
                                .max_tokens = stage.max_tokens,
                                .temperature = stage.temperature,
                                .timeout = std::chrono::duration_cast<std::chrono::milliseconds>(stage.timeout)});
  if (!answer) return errors::Wrap("LLM call: {}", answer.error());
  // The message is formatted twice: fmt fills in the stage name and turns the doubled braces into
  // a plain pair, giving "parsing identity response: {}", and Wrap then puts the cause into that
  // slot. For this reason the name passed as what must not contain braces.
  if (Error err = ReadAnswer(answer->text, read)) return errors::Wrap(fmt::format("parsing {} response: {{}}", what), err);
  return Error();
}

// Values each in double quotes, joined by sep.
template <class List>
std::string QuotedList(const List& values, std::string_view sep) {
  std::string out;
  for (const auto& value : values) {
    // Testing out instead of an index works because Quote returns at least its two quote marks, so
    // out is non-empty after the first value even if that value is empty.
    if (!out.empty()) out += sep;
    out += Quote(value);
  }
  return out;
}

// Splits on runs of whitespace without yielding empty words: "  Mary   Ann " gives Mary and Ann. A
// blank text gives an empty list, which GenIdentity takes as no name override.
std::vector<std::string> SplitWords(std::string_view text) {
  std::vector<std::string> words;
  size_t i = 0;
  // The casts to unsigned char are required because std::isspace is undefined for negative values
  // other than EOF, which bytes of non-ASCII letters can be where char is signed.
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    size_t start = i;
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i > start) words.emplace_back(text.substr(start, i - start));
  }
  return words;
}

}  // namespace

// Walks the text by byte but copies valid multi-byte characters whole, so é stays readable while a
// lone 0xFF becomes the four characters \xff. Prompts use it to keep seed text on one quoted line,
// since a newline comes out as a backslash and an n.
std::string Quote(std::string_view text) {
  std::string out = "\"";
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; ++i; continue;
      case '\\': out += "\\\\"; ++i; continue;
      case '\a': out += "\\a"; ++i; continue;
      case '\b': out += "\\b"; ++i; continue;
      case '\f': out += "\\f"; ++i; continue;
      case '\n': out += "\\n"; ++i; continue;
      case '\r': out += "\\r"; ++i; continue;
      case '\t': out += "\\t"; ++i; continue;
      case '\v': out += "\\v"; ++i; continue;
      default: break;
    }
    // Other control characters and DEL take a two-digit hex escape. This check has to precede the
    // UTF-8 step, because these bytes are valid one-byte sequences and would be copied raw.
    if (c < 0x20 || c == 0x7F) {
      out += fmt::format("\\x{:02x}", c);
      ++i;
      continue;
    }
    // A length of zero marks a byte that starts no valid sequence. Just that byte is escaped and
    // the scan resumes at the next, so the good text after it survives.
    const size_t n = utf8::SequenceLength(text.substr(i));
    if (n == 0) {
      out += fmt::format("\\x{:02x}", c);
      ++i;
      continue;
    }
    out.append(text.substr(i, n));
    i += n;
  }
  out += '"';
  return out;
}

// Seed values go through Quote, so an empty name shows as a bare pair of quotes, which the prompt
// explains as a request to invent one. Doubled braces are fmt escapes for literal JSON braces. The
// keys listed must match those GenIdentity reads.
std::string IdentityPrompt(const SeedParams& seed) {
  return fmt::format(
      "You are generating a synthetic persona profile. Given this seed:\n"
      "Description: {}\n"
      "Gender: {}\n"
      "Name override (empty = generate one): {}\n"
      "\n"
      "Return ONLY a JSON object with these exact fields:\n"
      "{{\n"
      "  \"first_name\": \"string (culturally appropriate given ethnicity)\",\n"
      "  \"last_name\": \"string\",\n"
      "  \"nickname\": \"string or empty\",\n"
      "  \"age\": number (18-35),\n"
      "  \"gender\": one of [{}],\n"
      "  \"ethnicity\": one of [{}],\n"
      "  \"nationality\": \"string (country name)\",\n"
      "  \"sexuality\": \"string (e.g. heterosexual, bisexual)\",\n"
      "  \"occupation\": \"string (job title or role)\",\n"
      "  \"birth_city\": \"string\",\n"
      "  \"current_city\": \"string (where they live now)\"\n"
      "}}\n"
      "\n"
      "Ensure name fits the ethnicity and nationality. Return ONLY valid JSON.",
      Quote(seed.description), Quote(seed.gender), Quote(seed.name), QuotedList(persona::kGenderIdentities, ", "),
      QuotedList(persona::kEthnicityCodes, ", "));
}

std::string PsychologyPrompt(const CoreIdentity& identity) {
  std::string traits;
  for (std::string_view trait :
       {"honesty_humility", "emotionality", "extraversion", "agreeableness", "conscientiousness", "openness"}) {
    // Each trait line ends in a comma, which suits even the last one because attachment_primary
    // follows it. The block enters the main format as an argument, so its braces are not
    // interpreted again. The keys must match those read in GenPsychology.
    traits += fmt::format("  \"{}\": {{\"score\": number, \"behavioral_implications\": \"string\"}},\n", trait);
  }
  return fmt::format(
      "Given this persona:\n"
      "Name: {} {}, Age: {}, Gender: {}, Occupation: {}\n"
      "\n"
      "Generate a HEXACO personality profile. Score each dimension 1-10 (1=very low, 10=very high).\n"
      "Valid attachment styles: \"secure\", \"anxious\", \"avoidant\", \"disorganized\"\n"
      "\n"
      "Return ONLY a JSON object:\n"
      "{{\n"
      "{}"
      "  \"attachment_primary\": \"string\",\n"
      "  \"attachment_pattern\": \"string (1-2 sentences)\",\n"
      "  \"core_values\": [\"value1\", \"value2\", \"value3\", \"value4\", \"value5\"],\n"
      "  \"life_philosophy\": \"string (one guiding principle)\"\n"
      "}}",
      identity.name.first, identity.name.last, identity.age, identity.gender, identity.occupation, traits);
}

// Needs the finished psychology stage for its extraversion and openness scores. The fashion names
// offered here matter beyond this stage, because the name the model picks is later passed to
// FashionContextFor for the visual prompt and the image outfits.
std::string LifestylePrompt(const CoreIdentity& identity, const Psychology& psych) {
  return fmt::format(
      "Given this persona:\n"
      "Name: {}, Age: {}, Occupation: {}, Nationality: {}\n"
      "Extraversion: {}/10, Openness: {}/10\n"
      "\n"
      "Generate lifestyle profile. Valid fashion contexts: [{}]\n"
      "\n"
      "Return ONLY a JSON object:\n"
      "{{\n"
      "  \"creative_interests\": [\"interest1\", \"interest2\"] (2-4 items),\n"
      "  \"active_interests\": [\"interest1\"] (1-3 items),\n"
      "  \"social_interests\": [\"interest1\", \"interest2\"] (2-4 items),\n"
      "  \"intellectual_interests\": [\"interest1\"] (1-3 items),\n"
      "  \"lifestyle_interests\": [\"interest1\", \"interest2\"] (2-3 items),\n"
      "  \"fashion_primary\": \"one of the valid fashion context names\",\n"
      "  \"fashion_secondary\": \"one of the valid fashion context names (different from primary)\",\n"
      "  \"fashion_signature_details\": [\"detail1\"] (1-3 personal styling touches),\n"
      "  \"vacation_primary\": \"beach|city|adventure|luxury|cultural\",\n"
      "  \"vacation_activities\": [\"activity1\", \"activity2\"] (2-3 items),\n"
      "  \"dream_destinations\": [\"destination1\", \"destination2\", \"destination3\"]\n"
      "}}",
      identity.name.first, identity.age, identity.occupation, identity.nationality,
      psych.hexaco.extraversion.score, psych.hexaco.openness.score,
      QuotedList(persona::AllFashionContextNames(), ", "));
}

// Collects one line per wanted field and joins them afterwards, so that commas can be placed by
// position. The style comes from the lifestyle's primary fashion name, which makes this prompt
// depend on stage 3.
std::string DNAPrompt(const CoreIdentity& identity, const Lifestyle& lifestyle) {
  const persona::FashionContext context = persona::FashionContextFor(lifestyle.fashion_sense.primary);
  std::vector<std::string> lines;
  auto category = [&](const persona::Category& c) {
    std::string values;
    for (std::string_view v : c.values) values += (values.empty() ? "" : "|") + std::string(v);
    lines.push_back(fmt::format("\"{}\": \"{}\"", c.key, values));
  };
  for (const persona::Category& c : persona::FaceCategories()) category(c);
  // Body categories are addressed by index so that numeric fields can sit between them. At least
  // four entries must exist. Reordering them moves lines within the prompt, though each key still
  // travels with its own allowed values.
  const auto& body = persona::BodyCategories();
  lines.push_back("\"height_cm\": number (150-185)");
  category(body[0]);  // build
  lines.push_back("\"body_fat_percent\": number (15-35)");
  for (size_t i = 1; i <= 3; ++i) category(body[i]);  // muscle definition, shoulders, hips
  lines.push_back("\"wh_ratio\": number (0.65-0.90)");
  for (size_t i = 4; i < body.size(); ++i) category(body[i]);  // legs, torso, bust, posture
  for (const persona::Category& c : persona::VoiceCategories()) category(c);

  std::string out = fmt::format(
      "Generate precise visual characteristics for:\n"
      "Name: {}, Age: {}, Gender: {}, Ethnicity: {}, Nationality: {}\n"
      "Fashion style: {} ({})\n"
      "\n"
      "All values MUST use exactly the allowed enum values listed below.\n"
      "\n"
      "Return ONLY a JSON object (all fields required):\n"
      "{{\n",
      identity.name.first, identity.age, identity.gender, identity.ethnicity, identity.nationality, context.name,
      context.description);
  for (size_t i = 0; i < lines.size(); ++i) {
    // The last line gets no comma, so the template shown to the model closes like proper JSON.
    out += "  " + lines[i] + (i + 1 < lines.size() ? ",\n" : "\n");
  }
  out += "}";
  // The comparison is exact, so "Mixed" with a capital does not add the heritage question. The
  // text goes after the closing brace, as an instruction to extend the object.
  if (identity.ethnicity == persona::kEthnicityMixed) {
    std::vector<std::string_view> heritages;
    for (std::string_view code : persona::kEthnicityCodes) {
      if (code != persona::kEthnicityMixed) heritages.push_back(code);
    }
    const std::string list = QuotedList(heritages, ",");
    out += fmt::format(
        "\n\n"
        "IMPORTANT \u2014 this persona is mixed-race. Append these 3 fields to the JSON response:\n"
        "\"primary_heritage\": one of [{0}]\n"
        "\"secondary_heritage\": one of [{0}] (different from primary_heritage)\n"
        "\"mix_percentage\": number (50-80, percentage that is primary heritage)",
        list);
  }
  return out;
}

// Reads the model's answer, then lets a name from the seed win over it. The override happens
// before returning, so the later prompts already carry the final name.
Result<CoreIdentity> GenIdentity(const Context& ctx, const textgen::Manager& text, const SeedParams& seed) {
  CoreIdentity identity;
  Error err = Ask(ctx, text, kIdentityStage, IdentityPrompt(seed), "identity", [&](AnswerFields& f) {
    identity.name.first = f.Text("first_name");
    identity.name.last = f.Text("last_name");
    identity.name.nickname = f.Text("nickname");
    identity.age = f.Int("age");
    identity.gender = f.Text("gender");
    identity.ethnicity = f.Text("ethnicity");
    identity.nationality = f.Text("nationality");
    identity.sexuality = f.Text("sexuality");
    identity.occupation = f.Text("occupation");
    identity.birth_city = f.Text("birth_city");
    identity.current_city = f.Text("current_city");
  });
  if (err) return Fail(err);
  // One word replaces the first name alone and keeps the model's last name. With more words the
  // rest become the last name: "Mary Ann Lee" gives Mary and "Ann Lee". A blank seed name changes
  // nothing.
  std::vector<std::string> words = SplitWords(seed.name);
  if (!words.empty()) {
    identity.name.first = words[0];
    if (words.size() > 1) {
      std::string last;
      for (size_t i = 1; i < words.size(); ++i) last += (i > 1 ? " " : "") + words[i];
      identity.name.last = std::move(last);
    }
  }
  // Set after the override so that it follows the final first name.
  identity.name.display_name = identity.name.first;
  return identity;
}

Result<Psychology> GenPsychology(const Context& ctx, const textgen::Manager& text, const CoreIdentity& identity) {
  Psychology psych;
  Error err = Ask(ctx, text, kPsychologyStage, PsychologyPrompt(identity), "psychology", [&](AnswerFields& f) {
    // Reads one nested object per trait, holding a score and its explanation. The key chooses the
    // object and the reference says which member of the result to fill.
    auto trait = [&](std::string_view key, persona::TraitScore& out) {
      AnswerFields t = f.Object(key);
      out.score = t.Int("score");
      out.behavioral_implications = t.Text("behavioral_implications");
    };
    trait("honesty_humility", psych.hexaco.honesty_humility);
    trait("emotionality", psych.hexaco.emotionality);
    trait("extraversion", psych.hexaco.extraversion);
    trait("agreeableness", psych.hexaco.agreeableness);
    trait("conscientiousness", psych.hexaco.conscientiousness);
    trait("openness", psych.hexaco.openness);
    psych.attachment.primary = f.Text("attachment_primary");
    psych.attachment.pattern = f.Text("attachment_pattern");
    psych.values.core = f.List("core_values");
    psych.values.life_philosophy = f.Text("life_philosophy");
  });
  if (err) return Fail(err);
  return psych;
}

// The fashion names are stored as plain text and are resolved only when FashionContextFor looks
// them up. An unknown name then yields a context whose own name is empty.
Result<Lifestyle> GenLifestyle(const Context& ctx, const textgen::Manager& text, const CoreIdentity& identity,
                               const Psychology& psych) {
  Lifestyle life;
  Error err = Ask(ctx, text, kLifestyleStage, LifestylePrompt(identity, psych), "lifestyle", [&](AnswerFields& f) {
    life.interests.creative = f.List("creative_interests");
    life.interests.active = f.List("active_interests");
    life.interests.social = f.List("social_interests");
    life.interests.intellectual = f.List("intellectual_interests");
    life.interests.lifestyle = f.List("lifestyle_interests");
    life.fashion_sense.primary = f.Text("fashion_primary");
    life.fashion_sense.secondary = f.Text("fashion_secondary");
    life.fashion_sense.signature_details = f.List("fashion_signature_details");
    life.vacation_style.primary = f.Text("vacation_primary");
    life.vacation_style.activities = f.List("vacation_activities");
    life.vacation_style.dream_destinations = f.List("dream_destinations");
  });
  if (err) return Fail(err);
  return life;
}

// Combines three sources: visual fields from the model, a height category computed from
// centimetres, and age, gender, ethnicity and nationality copied from stage 1, so this answer
// cannot alter them.
Result<DNA> GenDNA(const Context& ctx, const textgen::Manager& text, const CoreIdentity& identity,
                   const Lifestyle& lifestyle) {
  DNA dna;
  std::string primary_heritage;
  std::string secondary_heritage;
  int mix_percentage = 0;
  Error err = Ask(ctx, text, kDNAStage, DNAPrompt(identity, lifestyle), "DNA", [&](AnswerFields& f) {
    // FaceFields pairs a JSON key with a pointer to member, so the loop fills the struct without
    // naming its fields. The voice part below works the same way.
    for (const auto& [key, member] : persona::FaceFields()) dna.face.*member = f.Text(key);
    persona::BodyDNA& b = dna.body;
    b.height_cm = f.Int("height_cm");
    b.build = f.Text("build");
    b.body_fat_percent = f.Int("body_fat_percent");
    b.muscle_definition = f.Text("muscle_definition");
    b.shoulder_width = f.Text("shoulder_width");
    b.hip_width = f.Text("hip_width");
    b.wh_ratio = f.Float("wh_ratio");
    b.leg_length = f.Text("leg_length");
    b.torso_length = f.Text("torso_length");
    b.bust_size = f.Text("bust_size");
    b.posture_type = f.Text("posture");
    // Heritage goes into locals first, because what is stored depends on fallbacks applied once
    // the whole answer has been read.
    primary_heritage = f.Text("primary_heritage");
    secondary_heritage = f.Text("secondary_heritage");
    mix_percentage = f.Int("mix_percentage");
    for (const auto& [key, member] : persona::VoiceFields()) dna.voice.*member = f.Text(key);
  });
  if (err) return Fail(err);
  // Derived from the number instead of being asked for, so the two cannot disagree; 175 cm gives
  // very_tall.
  dna.body.height = persona::HeightCategoryFromCM(dna.body.height_cm);
  persona::IdentityDNA& id = dna.identity;
  id.ethnicity = identity.ethnicity;
  id.age = identity.age;
  id.gender = identity.gender;
  id.nationality = identity.nationality;
  // With no primary heritage in the answer, the ethnicity stands in. The mix percentage is stored
  // only together with a secondary heritage, as a share means nothing without one.
  id.primary_heritage = primary_heritage.empty() ? identity.ethnicity : primary_heritage;
  if (!secondary_heritage.empty()) {
    id.secondary_heritage = secondary_heritage;
    id.mix_percentage = mix_percentage;
  }
  return dna;
}

// Works in place, with the primary style's first piece as the default for states not listed. Each
// branch assigns the outfit afresh, so running it again on the same matrix gives the same result.
void PopulateImageMatrix(std::vector<persona::ImageSpec>& matrix, const Lifestyle& lifestyle) {
  const persona::FashionContext primary = persona::FashionContextFor(lifestyle.fashion_sense.primary);
  const persona::FashionContext secondary = persona::FashionContextFor(lifestyle.fashion_sense.secondary);
  // A context without pieces, such as the one returned for an unknown name, gives an empty string
  // instead of an out-of-range read.
  auto first_piece = [](const persona::FashionContext& c) { return c.key_pieces.empty() ? "" : c.key_pieces[0]; };
  // Matches whole strings, so "casual" does not also catch "casual streetwear"; each variant has
  // to be listed.
  auto is = [](const std::string& state, std::initializer_list<std::string_view> states) {
    return std::find(states.begin(), states.end(), state) != states.end();
  };
  for (persona::ImageSpec& entry : matrix) {
    const std::string& state = entry.clothing_state;
    if (is(state, {"casual", "casual homewear", "casual streetwear"})) {
      // An empty name means the secondary style was absent or unknown; the entry then falls back
      // to the primary style and a generic outfit text.
      if (!secondary.name.empty()) {
        entry.fashion_context = secondary.name;
        entry.outfit = first_piece(secondary) + " casual look";
      } else {
        entry.fashion_context = primary.name;
        entry.outfit = "casual everyday look";
      }
    } else if (is(state, {"cozy layered", "minimal/cozy", "comfortable/cozy"})) {
      entry.fashion_context = "luxe_loungewear";
      entry.outfit = "soft layered loungewear, neutral tones";
    } else if (state == "off-shoulder") {
      entry.fashion_context = primary.name;
      entry.outfit = "off-shoulder " + first_piece(primary);
    } else if (state == "athletic wear") {
      entry.fashion_context = "athleisure_pro";
      entry.outfit = "fitted athletic set, performance fabric";
    } else if (is(state, {"fashion outfit", "full fashion outfit", "complete fashion outfit"})) {
      std::string pieces;
      for (size_t i = 0; i < primary.key_pieces.size() && i < 3; ++i) {
        pieces += (i > 0 ? ", " : "") + primary.key_pieces[i];
      }
      entry.fashion_context = primary.name;
      entry.outfit = pieces + " \u2014 " + primary.silhouette;
    } else {
      entry.fashion_context = primary.name;
      entry.outfit = first_piece(primary);
    }
    // Has to follow the branches because they assign the outfit; placed earlier, the detail would
    // be overwritten.
    if (entry.position == 1 && !lifestyle.fashion_sense.signature_details.empty()) {
      entry.outfit += ", " + lifestyle.fashion_sense.signature_details.front();
    }
  }
}

// Searches for substrings, so the word lists must be lower case like the lowered text. The
// supermodel words are tried first and win when both groups occur.
persona::GenerationTier InferGenerationTier(std::string_view description) {
  const std::string text = strings::Lower(description);
  auto any = [&](std::initializer_list<std::string_view> words) {
    return std::any_of(words.begin(), words.end(), [&](std::string_view w) { return text.find(w) != std::string::npos; });
  };
  if (any({"supermodel", "model", "editorial", "high fashion"})) return std::string(persona::kTierSupermodel);
  if (any({"influencer", "content creator", "blogger", "social media"})) return std::string(persona::kTierInfluencer);
  return std::string(persona::kTierEveryday);
}

persona::AttractivenessTier InferAttractiveness(std::string_view tier) {
  if (tier == persona::kTierInfluencer) return std::string(persona::kVeryAttractive);
  if (tier == persona::kTierSupermodel) return std::string(persona::kStunning);
  return std::string(persona::kAttractive);
}

// Twelve bytes at two hex digits each give 24 digits, 27 characters with the prefix. RAND_bytes
// reports success with 1; on anything else the process aborts, so no id is built from unfilled
// bytes.
std::string GenerateSpecID() {
  unsigned char bytes[12];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    std::fputs("persona id: random source failed\n", stderr);
    std::abort();
  }
  std::string out = "ps_";
  for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

// Runs the stages strictly in order, as each later one needs earlier results, and returns at the
// first error without making the remaining calls. Prefixes nest, for example "stage 2 psychology:
// parsing psychology response: ...".
Result<persona::PersonaSpec> GeneratePersonaSpec(const Context& ctx, const textgen::Manager& text,
                                                 const SeedParams& seed, const logging::Logger& base) {
  const logging::Logger logger = base.With({{"op", "generatePersonaSpec"}});
  logger.Info("specgen stage 1: generating core identity");
  Result<CoreIdentity> identity = GenIdentity(ctx, text, seed);
  if (!identity) return Fail(errors::Wrap("stage 1 identity: {}", identity.error()));
  logger.Info("specgen stage 2: generating psychology");
  Result<Psychology> psych = GenPsychology(ctx, text, *identity);
  if (!psych) return Fail(errors::Wrap("stage 2 psychology: {}", psych.error()));
  logger.Info("specgen stage 3: generating lifestyle");
  Result<Lifestyle> life = GenLifestyle(ctx, text, *identity, *psych);
  if (!life) return Fail(errors::Wrap("stage 3 lifestyle: {}", life.error()));
  logger.Info("specgen stage 4: generating visual DNA");
  Result<DNA> dna = GenDNA(ctx, text, *identity, *life);
  if (!dna) return Fail(errors::Wrap("stage 4 visual DNA: {}", dna.error()));
  logger.Info("specgen stage 5: populating image matrix");
  std::vector<persona::ImageSpec> matrix = persona::DefaultImageMatrix();
  // Must run before the lifestyle is moved into the spec further down.
  PopulateImageMatrix(matrix, *life);

  persona::PersonaSpec spec;
  spec.generation_tier = InferGenerationTier(seed.description);
  spec.id = GenerateSpecID();
  spec.created_at = std::chrono::system_clock::now();
  spec.videos = persona::DefaultVideoMatrix();
  // Reads the tier just stored in the spec, so generation_tier has to be assigned first.
  spec.attractiveness = InferAttractiveness(spec.generation_tier);
  spec.name = identity->name;
  spec.psychology = std::move(*psych);
  spec.lifestyle = std::move(*life);
  spec.dna = std::move(*dna);
  spec.image_matrix = std::move(matrix);
  logger.Info("specgen complete", {{"persona_id", spec.id}});
  return spec;
}

}  // namespace korvane::personagen
