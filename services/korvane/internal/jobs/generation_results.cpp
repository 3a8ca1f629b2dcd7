/*
 * Turns finished image and video results into the JSON objects sent to the user. ordered_json
 * keeps insertion order, so the order of the assignments fixes the order of the keys in the
 * output.
 */
#include "services/korvane/internal/jobs/generation_results.h"

namespace korvane::jobs {

nlohmann::ordered_json ToJSON(const GenerateImageResponse& response) {
  // Starting from array() makes a response with no images serialize as [] rather than null.
  nlohmann::ordered_json images = nlohmann::ordered_json::array();
  for (const GeneratedImage& image : response.images) {
    nlohmann::ordered_json entry;
    entry["data"] = image.data;
    entry["isUrl"] = image.is_url;
    if (image.seed) entry["seed"] = *image.seed;
    images.push_back(std::move(entry));
  }
  nlohmann::ordered_json out;
  out["images"] = std::move(images);
  out["provider"] = response.provider;
  out["latencyMs"] = response.latency_ms;
  return out;
}

nlohmann::ordered_json ToJSON(const GenerateVideoResponse& response) {
  nlohmann::ordered_json videos = nlohmann::ordered_json::array();
  // An empty URL still gets its entry, so positions match response.urls.
  for (const std::string& url : response.urls) {
    nlohmann::ordered_json entry;
    entry["data"] = url;
    entry["isUrl"] = true;
    entry["mimeType"] = "video/mp4";
    videos.push_back(std::move(entry));
  }
  nlohmann::ordered_json out;
  out["videos"] = std::move(videos);
  out["provider"] = response.provider;
  out["latencyMs"] = response.latency_ms;
  return out;
}

}  // namespace korvane::jobs
