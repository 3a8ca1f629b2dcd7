// The provider-neutral records of media generation: image and video requests
// and the answers of whichever provider served them.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvane::mediagen {

// A generated (or reference) image; it carries bytes, a URL, or both.
struct Image {
  std::string data{};  // bytes, may be empty
  std::string mime_type{};
  std::string url{};  // may be empty
};

// A generated video; same shape as Image.
struct Video {
  std::string data{};
  std::string mime_type{};
  std::string url{};
};

struct ImageRequest {
  std::string prompt{};        // required
  std::string model{};         // empty lets the provider choose
  std::string size{};          // provider size hint
  std::string aspect_ratio{};  // such as "16:9"
  int count = 0;               // images wanted; 0 lets the provider use 1
  std::chrono::milliseconds timeout{0};  // above 0: a deadline for the whole routed call
  std::string reference_image{};         // optional bytes to condition on
  std::string reference_mime{};
  std::optional<int32_t> seed{};
};

struct VideoRequest {
  std::string prompt{};  // required
  std::string model{};   // empty lets the adapter choose
  std::vector<Image> reference_images{};
  std::string aspect_ratio{};  // "16:9" or "9:16" in practice
  std::string duration{};      // provider duration hint
  int count = 0;               // videos wanted; 0 means 1
  std::chrono::milliseconds timeout{0};  // above 0: a deadline for the whole routed call
  std::optional<int32_t> seed{};
};

struct ImageResponse {
  std::vector<Image> images{};
  std::string provider{};               // the provider that served it
  std::chrono::nanoseconds latency{};   // duration of the successful provider call
  std::optional<int32_t> seed{};
};

struct VideoResponse {
  std::vector<Video> videos{};
  std::string provider{};
  std::chrono::nanoseconds latency{};
  std::optional<int32_t> seed{};
};

}  // namespace korvane::mediagen
