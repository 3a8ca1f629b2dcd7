// The media provider "gemini" over the Gemini client.
#pragma once

#include <memory>

#include "pkg/gemini/client.h"
#include "pkg/mediagen/generator.h"
#include "pkg/mediagen/video_download.h"

namespace korvane::mediagen {

class GeminiProvider final : public ImageGenerator, public VideoGenerator {
 public:
  explicit GeminiProvider(std::shared_ptr<gemini::Client> client, DownloadOptions download = {});

  std::string_view Name() const override { return "gemini"; }
  Error Health(const Context& ctx) const override;
  // Reference images must be PNG, JPEG or WebP.
  Result<ImageResponse> GenerateImage(const Context& ctx, const ImageRequest& request) const override;
  // One video per call. When the client could only report the file's URI,
  // the video is fetched from it; if that fails the answer carries the URI
  // alone and is still a success.
  Result<VideoResponse> GenerateVideo(const Context& ctx, const VideoRequest& request) const override;

 private:
  std::shared_ptr<gemini::Client> client_;
  DownloadOptions download_;
};

}  // namespace korvane::mediagen
