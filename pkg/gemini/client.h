// The Gemini client for media: images from a prompt (optionally guided by
// one reference image) and videos with Veo, a long-running operation that is
// polled and whose file is downloaded. Adds retries with exponential backoff
// for rate limits, server errors and timeouts, the classification of
// provider errors into the kinds of errors.h, and a health probe.
//
// Created once at start-up and shared; safe for concurrent use. Every wait
// is a cancellable sleep on the caller's Context.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "pkg/context/context.h"
#include "pkg/errors/error.h"
#include "pkg/gemini/api.h"
#include "pkg/gemini/errors.h"
#include "pkg/logging/logger.h"

namespace korvane::gemini {

inline constexpr std::string_view kDefaultImageModel = "gemini-3-pro-image-preview";
inline constexpr std::string_view kDefaultVideoModel = "veo-3.1-generate-preview";
inline constexpr int32_t kMinSeed = 1;
inline constexpr int32_t kMaxSeed = 999'999;

struct Config {
  std::string api_key{};                          // required
  std::chrono::milliseconds video_poll_delay{0};  // between polls; 10 s when 0
  std::chrono::milliseconds video_max_wait{0};    // longest polling; 300 s when 0
  std::optional<logging::Logger> logger{};        // the process logger when absent
  int max_retries = 0;                            // retries after the first attempt; 3 when 0
  std::chrono::milliseconds initial_delay{0};     // first backoff; 100 ms when 0
  std::chrono::milliseconds max_delay{0};         // backoff cap; 2 s when 0
  std::string base_url{};                         // the API's root; Google's when empty
};

struct ImageRequest {
  std::string model{};            // kDefaultImageModel when empty
  std::string prompt{};           // required
  std::string aspect_ratio{};     // passed through
  std::string size{};             // the image size setting, passed through
  std::string reference_image{};  // optional bytes
  std::string reference_mime{};   // "image/png" when empty
  std::optional<int32_t> seed{};  // 1 to 999999; drawn at random when absent
};

struct ImageData {
  std::string data{};       // image bytes
  std::string mime_type{};  // "image/png" when the provider gives none
};

struct ImageResponse {
  std::vector<ImageData> images{};
  std::string text{};  // text beside the images (the last text part)
  int32_t seed = 0;    // the seed used
};

struct VideoRequest {
  std::string model{};            // kDefaultVideoModel when empty
  std::string prompt{};           // required
  std::string image{};            // optional first frame (bytes)
  std::string image_mime_type{};  // "image/png" when empty
  std::string aspect_ratio{};
  // Carried but not sent: the provider accepts only a few fixed lengths,
  // and callers ask for others.
  std::string duration{};
};

struct VideoData {
  std::string data{};       // video bytes; empty when the download failed
  std::string mime_type{};  // "video/mp4" when downloaded
  std::string uri{};        // the provider's address of the file
};

struct VideoResponse {
  VideoData video{};
};

class Client {
 public:
  static Result<std::shared_ptr<Client>> New(const Context& ctx, Config config);

  // Nothing to release; kept for symmetry with other clients.
  Error Close() { return Error(); }

  // Lists one page of models.
  Error Health(const Context& ctx) const;
  Result<ImageResponse> GenerateImage(const Context& ctx, const ImageRequest& request) const;
  Result<VideoResponse> GenerateVideo(const Context& ctx, const VideoRequest& request) const;

  const std::shared_ptr<API>& api() const { return api_; }

 private:
  Client(Config config, std::shared_ptr<API> api, logging::Logger logger);

  // Runs `action` up to 1 + max_retries times while it fails with a
  // retryable error, waiting initial_delay × 2^attempt (capped) in between.
  template <class T>
  Result<T> RetryWithBackoff(const Context& ctx, std::string_view operation,
                             const std::function<Result<T>()>& action) const;

  Config config_;
  std::shared_ptr<API> api_;
  logging::Logger logger_;
};

}  // namespace korvane::gemini
