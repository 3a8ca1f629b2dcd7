// The results of image and video jobs, sent to the user as the result of the
// "generation_complete" event.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace korvane::jobs {

struct GeneratedImage {
  std::string data{};  // a URL, or the image bytes in standard Base64
  bool is_url = false;
  std::optional<int32_t> seed{};  // as the provider reported it
};

struct GenerateImageResponse {
  std::vector<GeneratedImage> images{};  // in the provider's order
  std::string provider{};                // the provider that served the request
  int64_t latency_ms = 0;                // the generation call, as the handler timed it
};

struct GenerateVideoResponse {
  std::vector<std::string> urls{};  // one per video; "" when there is none
  std::string provider{};
  int64_t latency_ms = 0;
};

// {"images":[{"data","isUrl","seed" (when known)}],"provider","latencyMs"}
nlohmann::ordered_json ToJSON(const GenerateImageResponse& response);
// {"videos":[{"data","isUrl":true,"mimeType":"video/mp4"}],"provider","latencyMs"}
nlohmann::ordered_json ToJSON(const GenerateVideoResponse& response);

}  // namespace korvane::jobs
