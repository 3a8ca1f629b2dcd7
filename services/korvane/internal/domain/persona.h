// A persona as stored and as sent to clients.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "services/korvane/internal/domain/ids.h"
#include "services/korvane/internal/domain/time.h"

namespace korvane::domain {

struct Persona {
  PersonaID id{};
  std::string name{};
  std::string handle{}; // unique across personas
  std::string gender{};
  std::string description{};
  // Lists that were never set are written as null, empty ones as [].
  std::optional<std::vector<std::string>> tags{};
  std::string spec_json{}; // a JSON document, written unchanged; empty when none
  std::string anchor_url{};
  std::string avatar_url{};
  std::string banner_url{};
  std::optional<std::vector<std::string>> image_urls{};
  std::optional<std::vector<std::string>> video_urls{};
  PersonaStatus status{};
  Time created_at{};
};

// The client form: snake_case keys in field order, empty optional texts left
// out, "created_at" as RFC 3339 text. A spec_json that is not valid JSON is
// left out.
nlohmann::ordered_json PersonaToJSON(const Persona& persona);

}  // namespace korvane::domain
