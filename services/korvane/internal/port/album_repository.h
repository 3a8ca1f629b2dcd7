// Storage of albums. Every operation but Create and List names the album by
// id and owner: an album of another user is treated as absent.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "pkg/album/album.h"
#include "pkg/album/updater.h"
#include "pkg/context/context.h"
#include "pkg/errors/error.h"

namespace korvane::port {

// Implementations are safe for concurrent use and hand out copies. Errors:
// album::AlbumNotFound for a missing (or foreign) album,
// album::ShotIndexOutOfRange for an index outside the album's shots. Every
// change moves the album's updated_at to now.
class AlbumRepository : public album::AlbumUpdater {
 public:
  // Stores a copy of the album, setting the creation and update times of
  // both to now.
  virtual Error Create(const Context& ctx, album::Album& album) = 0;
  virtual Result<album::Album> Get(const Context& ctx, std::string_view id, std::string_view user_id) = 0;
  // The user's albums, newest first.
  virtual Result<std::vector<album::Album>> List(const Context& ctx, std::string_view user_id) = 0;
  virtual Error Delete(const Context& ctx, std::string_view id, std::string_view user_id) = 0;
  virtual Error UpdateAnchorJobID(const Context& ctx, std::string_view id, std::string_view user_id,
                                  std::string_view job_id) = 0;
  // Sets the shot's job and marks it "generating", unless the shot already
  // holds that job's result (the job ran before this call).
  virtual Error UpdateShotJobID(const Context& ctx, std::string_view id, std::string_view user_id, int64_t index,
                                std::string_view job_id) = 0;
  // Returns the shot to "pending" with no image, job, error or generation time.
  virtual Error ResetShot(const Context& ctx, std::string_view id, std::string_view user_id, int64_t index) = 0;
};

}  // namespace korvane::port
