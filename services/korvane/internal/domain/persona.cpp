#include "services/korvane/internal/domain/persona.h"

#include <chrono>

#include <fmt/chrono.h>
#include <nlohmann/json.hpp>

namespace korvane::domain {
namespace {

nlohmann::ordered_json ListOrNull(const std::optional<std::vector<std::string>>& list) {
  if (!list) return nullptr;
  return *list;
}

std::string FormatRFC3339(Time t) {
  auto secs = std::chrono::floor<std::chrono::seconds>(t);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(t - secs).count();
  std::string out = fmt::format("{:%Y-%m-%dT%H:%M:%S}", secs);
  if (nanos != 0) {
    std::string frac = fmt::format("{:09d}", nanos);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  return out + "Z";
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
    auto spec = nlohmann::ordered_json::parse(persona.spec_json, nullptr, false);
    if (!spec.is_discarded()) out["spec_json"] = std::move(spec);
  }
  if (!persona.anchor_url.empty()) out["anchor_url"] = persona.anchor_url;
  if (!persona.avatar_url.empty()) out["avatar_url"] = persona.avatar_url;
  if (!persona.banner_url.empty()) out["banner_url"] = persona.banner_url;
  out["image_urls"] = ListOrNull(persona.image_urls);
  out["video_urls"] = ListOrNull(persona.video_urls);
  out["status"] = persona.status.String();
  out["created_at"] = FormatRFC3339(persona.created_at);
  return out;
}

}  // namespace korvane::domain
