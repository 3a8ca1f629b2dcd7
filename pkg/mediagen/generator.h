// The interfaces a media provider implements. Adapters over the provider
// clients live in adapters/.
#pragma once

#include <string_view>

#include "pkg/context/context.h"
#include "pkg/errors/error.h"
#include "pkg/mediagen/types.h"

namespace korvane::mediagen {

class Provider {
 public:
  virtual ~Provider() = default;
  virtual std::string_view Name() const = 0;
  virtual Error Health(const Context& ctx) const = 0;
};

class ImageGenerator : public virtual Provider {
 public:
  virtual Result<ImageResponse> GenerateImage(const Context& ctx, const ImageRequest& request) const = 0;
};

class VideoGenerator : public virtual Provider {
 public:
  virtual Result<VideoResponse> GenerateVideo(const Context& ctx, const VideoRequest& request) const = 0;
};

}  // namespace korvane::mediagen
