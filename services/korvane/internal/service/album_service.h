// AlbumService: the rules of albums. Creating records an album of pending
// shots; asking for the anchor or for shots queues generation jobs and
// answers at once with their ids, while the job handlers record the results
// through the repository and tell the owner with live events.
//
// Every operation acts for one user: another user's album is reported like a
// missing one (album::ErrAlbumNotFound).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/album/album.h"
#include "pkg/album/templates.h"
#include "pkg/context/context.h"
#include "pkg/errors/error.h"
#include "pkg/logging/logger.h"
#include "pkg/queue/queue.h"
#include "services/korvane/internal/port/album_repository.h"

namespace korvane::service {

class AlbumService {
 public:
  struct CreateInput {
    std::string name{};
    std::string subject_desc{};
    std::vector<album::ShotTemplate> shots{};  // in album order
  };

  AlbumService(std::shared_ptr<port::AlbumRepository> repo, std::shared_ptr<queue::Producer> producer,
               const logging::Logger& logger);

  // A new album of "pending" shots. Errors, in the order checked: "album name
  // is required", "subject description is required", "at least one shot is
  // required", "maximum 20 shots per album"; "create album: ..." when the
  // repository refuses it.
  Result<album::Album> Create(const Context& ctx, std::string_view user_id, CreateInput input) const;
  Result<album::Album> Get(const Context& ctx, std::string_view id, std::string_view user_id) const;
  // Newest first.
  Result<std::vector<album::Album>> List(const Context& ctx, std::string_view user_id) const;
  Error Delete(const Context& ctx, std::string_view id, std::string_view user_id) const;

  // Queues a "generate_anchor" job and returns its id; an anchor already
  // stored stays until the job replaces it. Errors: "album not found: ...",
  // "enqueue anchor job: ...".
  Result<std::string> GenerateAnchor(const Context& ctx, std::string_view id, std::string_view user_id) const;
  // Queues a "generate_shot" job for every "pending" or "failed" shot and
  // returns their ids in shot order (a shot whose job cannot be queued is
  // logged and skipped). album::ErrAnchorRequired before the anchor exists.
  Result<std::vector<std::string>> GenerateAllShots(const Context& ctx, std::string_view id,
                                                    std::string_view user_id) const;
  // Queues a "generate_shot" job for the shot, whatever its state. Errors:
  // album::ErrAnchorRequired, "shot index out of range: N" (matching
  // album::ErrShotIndexOutOfRange), "enqueue shot job: ...".
  Result<std::string> GenerateShot(const Context& ctx, std::string_view id, std::string_view user_id,
                                   int64_t index) const;
  // Returns the shot to "pending"; a job already queued for it still runs.
  Error ResetShot(const Context& ctx, std::string_view id, std::string_view user_id, int64_t index) const;

 private:
  // Queues the shot's job and marks the shot "generating" with its id.
  Result<std::string> EnqueueShotJob(const Context& ctx, const album::Album& album, const album::Shot& shot) const;

  std::shared_ptr<port::AlbumRepository> repo_;
  std::shared_ptr<queue::Producer> producer_;
  logging::Logger logger_;
};

}  // namespace korvane::service
