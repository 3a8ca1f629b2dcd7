/*
 * Turns a stored persona into the JSON object sent to clients. The order of the assignments is the
 * order of the keys, because ordered_json keeps insertion order, and the three lists share one
 * helper that tells unset from empty.
 */
#include "services/korvane/internal/domain/persona.h"

#include <chrono>

#include <nlohmann/json.hpp>

#include "pkg/timefmt/timefmt.h"

namespace korvane::domain {
namespace {

nlohmann::ordered_json ListOrNull(const std::optional<std::vector<std::string>>& list) {
  if (!list) return nullptr;
  return *list;
}

}  // namespace

nlohmann::ordered_json PersonaToJSON(const Persona& persona) {
  nlohmann::ordered_json out;
  out["id"] = persona.id.String();
  out["name"] = persona.name;
  out["handle"] = persona.handle;
  out["gender"] = persona.gender;
  out["description"] = persona.description;
  out["tags"] = ListOrNull(persona.tags);
  if (!persona.spec_json.empty()) {
    // With exceptions turned off, bad text gives a discarded value instead of a throw, so a broken
    // spec costs only its own key.
    auto spec = nlohmann::ordered_json::parse(persona.spec_json, nullptr, false);
    if (!spec.is_discarded()) out["spec_json"] = std::move(spec);
  }
  if (!persona.anchor_url.empty()) out["anchor_url"] = persona.anchor_url;
  if (!persona.avatar_url.empty()) out["avatar_url"] = persona.avatar_url;
  if (!persona.banner_url.empty()) out["banner_url"] = persona.banner_url;
  out["image_urls"] = ListOrNull(persona.image_urls);
  out["video_urls"] = ListOrNull(persona.video_urls);
  out["status"] = persona.status.String();
  out["created_at"] = timefmt::RFC3339Nano(persona.created_at);
  return out;
}

}  // namespace korvane::domain
