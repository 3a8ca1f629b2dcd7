// AlbumUpdater: how the album jobs record their results. The album
// repository implements it; an album of another user is treated as absent.
#pragma once

#include <cstdint>
#include <string_view>

#include "pkg/album/album.h"
#include "pkg/context/context.h"
#include "pkg/errors/error.h"

namespace korvane::album {

class AlbumUpdater {
 public:
  virtual ~AlbumUpdater() = default;

  // Sets the anchor URL and the anchor job. Errors: AlbumNotFound.
  virtual Error UpdateAnchor(const Context& ctx, std::string_view album_id, std::string_view user_id,
                             std::string_view anchor_url, std::string_view job_id) = 0;
  // Records the result of shot job `job_id` (when not empty) on the shot:
  // its image URL, status and error text; "complete" also stamps its
  // generation time. Errors: AlbumNotFound, ShotIndexOutOfRange.
  virtual Error UpdateShot(const Context& ctx, std::string_view album_id, std::string_view user_id, int64_t index,
                           std::string_view job_id, std::string_view image_url, ShotStatus status,
                           std::string_view error_text) = 0;
};

}  // namespace korvane::album
