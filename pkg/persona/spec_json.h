// The JSON form of a persona spec: snake_case keys in field order.
// Keys documented as optional are left out when empty (empty text, zero
// number, empty list or map, absent record); all others are always written,
// an absent DNA as null. Times are RFC 3339 with fractional seconds. The
// anchor image bytes never appear.
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "pkg/persona/spec.h"

namespace korvane::persona {

nlohmann::ordered_json ToJSON(const PersonaSpec& spec);
nlohmann::ordered_json ToJSON(const ImageSpec& image);
nlohmann::ordered_json ToJSON(const VideoSpec& video);
nlohmann::ordered_json ToJSON(const FashionContext& context);

// The compact text of ToJSON(spec), as stored in a persona's spec_json.
std::string SpecJSONText(const PersonaSpec& spec);

}  // namespace korvane::persona
