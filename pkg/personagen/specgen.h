// The stages of persona spec generation and the rules between them.
// Internal to pkg/personagen; declared here for its tests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pkg/context/context.h"
#include "pkg/errors/error.h"
#include "pkg/logging/logger.h"
#include "pkg/persona/spec.h"
#include "pkg/personagen/service.h"
#include "pkg/textgen/manager.h"

namespace korvane::personagen {

// Text in double quotes with backslash escapes for quotes, backslashes,
// control characters and bytes that are not UTF-8.
std::string Quote(std::string_view text);

std::string IdentityPrompt(const SeedParams& seed);
std::string PsychologyPrompt(const persona::CoreIdentity& identity);
std::string LifestylePrompt(const persona::CoreIdentity& identity, const persona::Psychology& psych);
std::string DNAPrompt(const persona::CoreIdentity& identity, const persona::Lifestyle& lifestyle);

Result<persona::CoreIdentity> GenIdentity(const Context& ctx, const textgen::Manager& text, const SeedParams& seed);
Result<persona::Psychology> GenPsychology(const Context& ctx, const textgen::Manager& text,
                                          const persona::CoreIdentity& identity);
Result<persona::Lifestyle> GenLifestyle(const Context& ctx, const textgen::Manager& text,
                                        const persona::CoreIdentity& identity, const persona::Psychology& psych);
Result<persona::DNA> GenDNA(const Context& ctx, const textgen::Manager& text, const persona::CoreIdentity& identity,
                            const persona::Lifestyle& lifestyle);

// All four stages, then the matrix, tier, id and time. Errors carry the
// stage prefix ("stage 3 lifestyle: ...").
Result<persona::PersonaSpec> GeneratePersonaSpec(const Context& ctx, const textgen::Manager& text,
                                                 const SeedParams& seed, const logging::Logger& logger);

// Fills outfit and fashion context of every entry from the lifestyle's
// primary and secondary contexts by the entry's clothing state; position 1
// also gets the first signature detail.
void PopulateImageMatrix(std::vector<persona::ImageSpec>& matrix, const persona::Lifestyle& lifestyle);

// "supermodel" when the description (any case) contains supermodel, model,
// editorial or high fashion; else "influencer" for influencer, content
// creator, blogger or social media; else "everyday".
persona::GenerationTier InferGenerationTier(std::string_view description);
persona::AttractivenessTier InferAttractiveness(std::string_view tier);

// "ps_" and 24 lower-case hexadecimal digits from the system's random source.
std::string GenerateSpecID();

}  // namespace korvane::personagen
