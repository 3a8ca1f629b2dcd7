// The prompts of the photographs and videos of a persona, composed from its
// DNA and the planned entry. Vocabulary values are compared exactly; values
// the composers do not know get neutral wording.
// Internal to pkg/personagen; declared here for its tests.
#pragma once

#include <string>
#include <string_view>

#include "pkg/persona/spec.h"

namespace korvane::personagen {

// The image prompt: labelled sections [IDENTITY] [FACE] [BODY] [POSE]
// [CLOTHING] [SCENE] [CONSTRAINTS]; those from the DNA are left out when the
// persona spec has none.
std::string BuildImagePrompt(const persona::PersonaSpec& spec, const persona::ImageSpec& entry);

// The video prompt: an identity line, the scene of the motion type and an
// audio line from the voice DNA.
std::string BuildVideoPrompt(const persona::PersonaSpec& spec, std::string_view motion);

// 170 -> 5'6" (inches truncated).
std::string CentimetresToFeet(int cm);
// The display words of an ethnicity code ("hispanic" -> "Latina/Hispanic");
// an unknown code is returned as it is.
std::string EthnicityAdjective(std::string_view code);

}  // namespace korvane::personagen
