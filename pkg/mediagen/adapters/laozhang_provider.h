// The media provider "laozhang" over the LaoZhang client.
#pragma once

#include <memory>

#include "pkg/laozhang/client.h"
#include "pkg/mediagen/generator.h"
#include "pkg/mediagen/video_download.h"

namespace korvane::mediagen {

class LaoZhangProvider final : public ImageGenerator, public VideoGenerator {
 public:
  explicit LaoZhangProvider(std::shared_ptr<laozhang::Client> client, DownloadOptions download = {});

  std::string_view Name() const override { return "laozhang"; }
  Error Health(const Context& ctx) const override;
  Result<ImageResponse> GenerateImage(const Context& ctx, const ImageRequest& request) const override;
  // The relay answers with video URLs; every one is fetched, and a failed
  // fetch fails the call.
  Result<VideoResponse> GenerateVideo(const Context& ctx, const VideoRequest& request) const override;

 private:
  std::shared_ptr<laozhang::Client> client_;
  DownloadOptions download_;
};

}  // namespace korvane::mediagen
