// The fixed plans every persona spec starts from: the 20 planned
// photographs, the 4 planned videos and the fashion catalogue the outfits are
// chosen from. Each call returns fresh copies the caller may change freely.
#pragma once

#include <string_view>
#include <vector>

#include "pkg/persona/spec.h"

namespace korvane::persona {

inline constexpr int kImageCount = 20;

// The 20 photographs in position order, tiers 1 "Identity" (1-5),
// 2 "Expressions" (6-11), 3 "Angles" (12-16) and 4 "Context" (17-20); no
// outfit, context, prompt or URL yet, status "pending".
std::vector<ImageSpec> DefaultImageMatrix();

// smile_reveal 5s 9:16, personality_moment 8s 9:16, lifestyle 8s 16:9,
// invitation 5s 9:16; status "pending".
std::vector<VideoSpec> DefaultVideoMatrix();

// The 15 fashion contexts in catalogue order, each with four key pieces and
// four brands.
std::vector<FashionContext> AllFashionContexts();
std::vector<FashionContextName> AllFashionContextNames();

// The first catalogue entry whose name equals `name` exactly; an empty
// context (no name, no key pieces) when none does.
FashionContext FashionContextFor(std::string_view name);

}  // namespace korvane::persona
