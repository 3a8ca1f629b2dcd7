// AlbumService: the rules of albums. Creating records an album of pending
// shots; asking for the anchor or for shots queues generation jobs and
// answers at once with their ids, while the job handlers record the results
// through the repository and tell the owner with live events.
//
// Every operation acts for one user: another user's album is reported like a
// missing one (album::ErrAlbumNotFound).
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/album/album.h"
#include "services/korvane/internal/jobs/payloads.h"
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

  // `jobs` tells whether the job last queued for an anchor or a shot is
  // still unfinished; without it a shot marked "generating" counts as
  // generating, and an anchor never does.
  AlbumService(std::shared_ptr<port::AlbumRepository> repo, std::shared_ptr<queue::Producer> producer,
               const logging::Logger& logger, std::shared_ptr<const queue::JobReader> jobs = nullptr);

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
  // album::ErrAnchorGenerating while the last anchor job is unfinished,
  // "enqueue anchor job: ..." (queue::ErrTooManyJobs past the caller's cap).
  Result<std::string> GenerateAnchor(const Context& ctx, std::string_view id, std::string_view user_id) const;
  // Queues a "generate_shot" job for every "pending" or "failed" shot, as one
  // batch of the queue's cap, and returns their ids in shot order.
  // album::ErrAnchorRequired before the anchor exists; queue::ErrTooManyJobs
  // when the cap refuses the batch (another batch of the caller unfinished);
  // when the queue refuses the jobs otherwise, that is logged and none is
  // queued.
  Result<std::vector<std::string>> GenerateAllShots(const Context& ctx, std::string_view id,
                                                    std::string_view user_id) const;
  // Queues a "generate_shot" job for the shot unless it is generating.
  // Errors: album::ErrAnchorRequired, "shot index out of range: N" (matching
  // album::ErrShotIndexOutOfRange), album::ErrShotGenerating while the shot's
  // job is unfinished, "enqueue shot job: ...".
  Result<std::string> GenerateShot(const Context& ctx, std::string_view id, std::string_view user_id,
                                   int64_t index) const;
  // Returns the shot to "pending"; a job already queued for it still runs.
  Error ResetShot(const Context& ctx, std::string_view id, std::string_view user_id, int64_t index) const;

 private:
  // The job of a shot, as the shot job reads it.
  static jobs::GenerateShotPayload ShotJobOf(const album::Album& album, const album::Shot& shot);
  // Marks the shot "generating" with its job.
  void RecordShotJob(const Context& ctx, const album::Album& album, int64_t index, const std::string& job_id) const;
  // Whether the job is pending or running; false for an empty id and a job
  // the queue no longer knows.
  Result<bool> Unfinished(const Context& ctx, const std::string& job_id) const;
  // Serialises the check-then-queue steps of one album within this process,
  // so that two requests cannot both find a shot idle and both queue it.
  std::mutex& AlbumLock(std::string_view id) const;

  std::shared_ptr<port::AlbumRepository> repo_;
  std::shared_ptr<queue::Producer> producer_;
  logging::Logger logger_;
  std::shared_ptr<const queue::JobReader> jobs_;
  mutable std::array<std::mutex, 32> album_locks_;
};

}  // namespace korvane::service
