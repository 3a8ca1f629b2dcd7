/*
 * Checks the reading of model answers and the persona pipeline against scripted text. The reader
 * tests feed ReadAnswer wrapped, odd and broken JSON. The pipeline tests queue one answer per
 * stage, run GeneratePersonaSpec, and then inspect the recorded requests as well as the resulting
 * spec or error. The rest call the outfit, tier and quoting rules directly.
 */
#include "pkg/personagen/specgen.h"

#include <gtest/gtest.h>

#include "pkg/persona/defaults.h"
#include "pkg/personagen/llm_answer.h"
#include "pkg/personagen/testing/fakes.h"
#include "pkg/personagen/testing/model_answers.h"

namespace korvane::personagen {
namespace {

using testing::ScriptedText;

// Returns a fresh copy that a test may edit; indexes 0 to 3 answer the identity, psychology,
// lifestyle and visual DNA stages.
std::vector<std::string> Answers() { return {testing::kSpecAnswers.begin(), testing::kSpecAnswers.end()}; }

TEST(AnswerTest, ToleratesFencesProseAndNumbersAsText) {
  struct Case {
    std::string name, text;
    int age;
  };
  const std::vector<Case> cases = {
      {"fenced with a tag", "```json\n{\"age\": 27}\n```", 27},
      {"prose around", "Sure! Here it is: {\"age\": 31} Hope that helps.", 31},
      {"opening fence only", "```json\n{\"age\": 22}", 22},
      {"number as text", "{\"age\": \" 29 \"}", 29},
      {"fraction", "{\"age\": 24.9}", 24},
      {"null", "{\"age\": null}", 0},
  };
  for (const Case& c : cases) {
    // Starting at -1 shows that the null case really stored 0. The fraction case expects
    // truncation, 24.9 becoming 24.
    int age = -1;
    Error err = ReadAnswer(c.text, [&](AnswerFields& f) { age = f.Int("age"); });
    EXPECT_FALSE(err) << c.name << ": " << err.message();
    EXPECT_EQ(age, c.age) << c.name;
  }
}

TEST(AnswerTest, RefusesWhatCannotBeReadWithAClassifiedError) {
  const std::string long_text = "I cannot help with that request. " + std::string(200, 'x');
  struct Case {
    std::string name, text, want_prefix;
  };
  const std::vector<Case> cases = {
      {"not JSON", long_text, "JSON unmarshal: "},
      {"truncated", "{\"age\": 27, \"gender\": \"wom", "JSON unmarshal: "},
      {"wrong kind", "{\"age\": [1]}", "JSON unmarshal: field age: want a number (preview: {\"age\": [1]})"},
      {"nested wrong kind", "{\"t\": {\"score\": \"high\"}}", "JSON unmarshal: field t.score: want a number"},
      {"array", "[1, 2]", "JSON unmarshal: not a JSON object"},
  };
  for (const Case& c : cases) {
    // The callback asks for both keys in all cases. The nested case has no age and must still
    // report t.score, so an absent key is not an error in itself.
    Error err = ReadAnswer(c.text, [](AnswerFields& f) {
      f.Int("age");
      f.Object("t").Int("score");
    });
    ASSERT_TRUE(err) << c.name;
    EXPECT_TRUE(err.message().starts_with(c.want_prefix)) << c.name << ": " << err.message();
    EXPECT_TRUE(errors::Is(err, ErrUnreadableAnswer)) << c.name;
  }
  // The callback reads nothing, so the error stems from parsing alone.
  Error err = ReadAnswer(long_text, [](AnswerFields&) {});
  EXPECT_TRUE(err.message().ends_with("...)")) << err.message();
  EXPECT_LT(err.message().size(), 400u);

  // Huge and deeply nested answers are refused or read without harm, and the
  // preview stays short and never ends inside a character.
  const std::string deep = "{\"age\": " + std::string(100000, '[') + "1" + std::string(100000, ']') + "}";
  err = ReadAnswer(deep, [](AnswerFields& f) { f.Int("age"); });
  ASSERT_TRUE(err);
  EXPECT_LT(err.message().size(), 400u);
  // The opening {"name": " takes 10 bytes, so 109 letters bring the text to 119. The first é then
  // occupies bytes 120 and 121, and a preview cut at 120 bytes would split it.
  std::string huge = "{\"name\": \"" + std::string(119 - 10, 'x');
  for (int i = 0; i < 1'000'000; ++i) huge += "\u00e9";
  huge += "\"}";
  std::string name;
  EXPECT_FALSE(ReadAnswer(huge, [&](AnswerFields& f) { name = f.Text("name"); }));
  // Each é is two bytes in UTF-8, hence two million bytes for one million characters.
  EXPECT_EQ(name.size(), 109u + 2'000'000u);
  // Dropping the closing quote and brace leaves the string unterminated, which forces an error
  // with a preview.
  err = ReadAnswer(huge.substr(0, huge.size() - 2), [](AnswerFields&) {});
  ASSERT_TRUE(err);
  const std::string preview = err.message().substr(err.message().find("(preview: ") + 10);
  EXPECT_TRUE(preview.ends_with(std::string(109, 'x') + "...)")) << "cut back to a whole character";
}

TEST(SpecGenTest, FourStagesInOrderMakeTheSpec) {
  auto text = std::make_shared<ScriptedText>(Answers());
  // The seed covers three rules at once: quotes that need escaping, a name of three words, and
  // "Editorial", which selects the supermodel tier.
  SeedParams seed{.description = "Editorial \"photographer\" in Seoul", .gender = "woman", .name = "Mary Ann Lee"};
  Result<persona::PersonaSpec> spec = GeneratePersonaSpec(Context(), *testing::TextManagerOver(text), seed, logging::Logger());
  ASSERT_TRUE(spec) << spec.error().message();

  std::vector<textgen::TextRequest> requests = text->requests();
  ASSERT_EQ(requests.size(), 4u);
  // Token limit and temperature in call order; they repeat the stage constants and must change
  // with them.
  const std::vector<std::pair<int, double>> settings = {{400, 0.8}, {600, 0.7}, {500, 0.8}, {900, 0.6}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(requests[i].max_tokens, settings[i].first);
    EXPECT_DOUBLE_EQ(requests[i].temperature, settings[i].second);
    EXPECT_TRUE(requests[i].system_prompt.empty());
  }
  EXPECT_NE(requests[0].prompt.find(R"(Description: "Editorial \"photographer\" in Seoul")"), std::string::npos);
  // Finding the seed's name here proves that the override is applied before stage 2 builds its
  // prompt. The check after it does the same for the scores that stage 3 takes from stage 2.
  EXPECT_NE(requests[1].prompt.find("Name: Mary Ann Lee, Age: 27, Gender: woman, Occupation: photographer"),
            std::string::npos);
  EXPECT_NE(requests[2].prompt.find("Extraversion: 8/10, Openness: 9/10"), std::string::npos);
  EXPECT_NE(requests[3].prompt.find("Fashion style: streetwear_chic (Urban-influenced"), std::string::npos);
  EXPECT_NE(requests[3].prompt.find("  \"eye_size\": \"small|average|large\",\n"), std::string::npos);
  // The last field must have no comma before the closing brace.
  EXPECT_NE(requests[3].prompt.find("  \"expressiveness\": \"monotone|moderate|expressive|animated\"\n}"),
            std::string::npos);
  EXPECT_EQ(requests[3].prompt.find("mixed-race"), std::string::npos);

  EXPECT_EQ(spec->name.first, "Mary");
  EXPECT_EQ(spec->name.last, "Ann Lee");
  EXPECT_EQ(spec->name.display_name, "Mary");
  EXPECT_EQ(spec->generation_tier, "supermodel");
  EXPECT_EQ(spec->attractiveness, "stunning");
  // Three characters of prefix plus 24 hex digits.
  EXPECT_EQ(spec->id.size(), 27u);
  EXPECT_TRUE(spec->id.starts_with("ps_"));
  ASSERT_TRUE(spec->dna);
  EXPECT_EQ(spec->dna->identity.primary_heritage, "east_asian");
  EXPECT_FALSE(spec->dna->identity.secondary_heritage);
  EXPECT_EQ(spec->dna->body.height, "average");
  EXPECT_EQ(spec->dna->body.posture_type, "relaxed");
  EXPECT_DOUBLE_EQ(spec->dna->body.wh_ratio, 0.72);
  EXPECT_EQ(spec->psychology.hexaco.openness.behavioral_implications, "curious");
  EXPECT_EQ(spec->lifestyle.interests.active, std::vector<std::string>{"surfing"});
  EXPECT_EQ(spec->image_matrix.size(), 20u);
  EXPECT_EQ(spec->videos.size(), 4u);
}

TEST(SpecGenTest, MixedPersonaGetsTheHeritageQuestionAndAnswer) {
  std::vector<std::string> answers = Answers();
  // Most keys are left out and age is given as text, yet the stage must succeed. Ethnicity "mixed"
  // is what turns on the heritage question in stage 4.
  answers[0] = R"({"first_name":"Ana","age":"25","gender":"woman","ethnicity":"mixed"})";
  answers[3] = R"(```json
{"height_cm":"175","primary_heritage":"hispanic","secondary_heritage":"east_asian","mix_percentage":60}
```)";
  auto text = std::make_shared<ScriptedText>(answers);
  Result<persona::PersonaSpec> spec =
      GeneratePersonaSpec(Context(), *testing::TextManagerOver(text), {.description = "x"}, logging::Logger());
  ASSERT_TRUE(spec) << spec.error().message();
  // The list leaves out mixed itself and is joined by bare commas, unlike the comma and space used
  // in the other prompts' lists.
  EXPECT_NE(text->requests()[3].prompt.find(
                "\"primary_heritage\": one of "
                "[\"east_asian\",\"south_asian\",\"southeast_asian\",\"african\",\"hispanic\",\"middle_eastern\","
                "\"caucasian\"]"),
            std::string::npos);
  EXPECT_EQ(spec->dna->body.height, "very_tall");
  EXPECT_EQ(spec->dna->identity.primary_heritage, "hispanic");
  EXPECT_EQ(spec->dna->identity.secondary_heritage, "east_asian");
  EXPECT_EQ(spec->dna->identity.mix_percentage, 60);

  // The comparison is exact, so a capital letter keeps the question out.
  persona::CoreIdentity capital{.ethnicity = "Mixed"};
  EXPECT_EQ(DNAPrompt(capital, {}).find("mixed-race"), std::string::npos);
}

TEST(SpecGenTest, AFailingStageEndsTheRunWithItsPrefix) {
  std::vector<std::string> answers = Answers();
  // Prose in place of JSON makes stage 2 fail; the two recorded requests then show that stages 3
  // and 4 were not called.
  answers[1] = "I'm sorry, I can't produce that.";
  auto text = std::make_shared<ScriptedText>(answers);
  Result<persona::PersonaSpec> spec =
      GeneratePersonaSpec(Context(), *testing::TextManagerOver(text), {.description = "x"}, logging::Logger());
  ASSERT_FALSE(spec);
  EXPECT_TRUE(spec.error().message().starts_with("stage 2 psychology: parsing psychology response: JSON unmarshal: "))
      << spec.error().message();
  EXPECT_TRUE(errors::Is(spec.error(), ErrUnreadableAnswer));
  EXPECT_EQ(text->requests().size(), 2u);

  // With no scripted answers the call itself fails, giving the "LLM call" prefix instead of the
  // parsing one.
  auto silent = std::make_shared<ScriptedText>(std::vector<std::string>{});
  spec = GeneratePersonaSpec(Context(), *testing::TextManagerOver(silent), {.description = "x"}, logging::Logger());
  ASSERT_FALSE(spec);
  EXPECT_TRUE(spec.error().message().starts_with("stage 1 identity: LLM call: ")) << spec.error().message();
}

TEST(SpecGenTest, OutfitsFollowTheClothingState) {
  std::vector<persona::ImageSpec> matrix = persona::DefaultImageMatrix();
  persona::Lifestyle life;
  life.fashion_sense = {.primary = "streetwear_chic", .secondary = "romantic_feminine", .signature_details = {"red scarf"}};
  PopulateImageMatrix(matrix, life);
  // Entry 0 is the off-shoulder image at position 1, so it also carries the signature detail.
  EXPECT_EQ(matrix[0].outfit, "off-shoulder oversized hoodie, red scarf");
  EXPECT_EQ(matrix[1].fashion_context, "romantic_feminine");
  EXPECT_EQ(matrix[1].outfit, "floral midi dress casual look");
  EXPECT_EQ(matrix[4].outfit,
            "oversized hoodie, cargo pants, chunky sneakers \u2014 oversized tops, tapered or wide bottoms");
  EXPECT_EQ(matrix[5].fashion_context, "luxe_loungewear");
  EXPECT_EQ(matrix[7].outfit, "oversized hoodie");
  EXPECT_EQ(matrix[8].fashion_context, "athleisure_pro");

  matrix = persona::DefaultImageMatrix();
  // The unknown primary resolves to an empty context and there is no secondary, so the casual
  // entry takes the generic text and the off-shoulder entry ends in a space with no piece after
  // it.
  PopulateImageMatrix(matrix, persona::Lifestyle{.fashion_sense = {.primary = "space_cowboy"}});
  EXPECT_EQ(matrix[1].fashion_context, "");
  EXPECT_EQ(matrix[1].outfit, "casual everyday look");
  EXPECT_EQ(matrix[0].outfit, "off-shoulder ");
}

TEST(SpecGenTest, TierFromTheDescription) {
  // "runway modeling" matches through the substring "model", and the entries with capitals show
  // that the description is lowered first.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"An EDITORIAL look", "supermodel"},     {"runway modeling", "supermodel"},
      {"travel blogger", "influencer"},         {"big on Social Media", "influencer"},
      {"a quiet librarian", "everyday"},        {"", "everyday"}};
  for (const auto& [description, tier] : cases) EXPECT_EQ(InferGenerationTier(description), tier) << description;
  EXPECT_EQ(InferAttractiveness("influencer"), "very_attractive");
  EXPECT_EQ(InferAttractiveness("supermodel"), "stunning");
  EXPECT_EQ(InferAttractiveness("everyday"), "attractive");
}

TEST(SpecGenTest, QuoteEscapesLikeTheModelExpects) {
  // The quotes, backslash and newline take short escapes, the 0x01 byte takes a hex escape, and é
  // must come through unchanged. The raw literal on the right spells the expected backslashes as
  // they appear.
  EXPECT_EQ(Quote("a \"b\"\\\n\x01 é"), R"("a \"b\"\\\n\x01 é")");
  EXPECT_EQ(Quote(std::string("\xff", 1)), R"("\xff")");
}

}  // namespace
}  // namespace korvane::personagen
