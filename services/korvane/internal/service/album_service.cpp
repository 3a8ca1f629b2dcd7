/*
 * Turns a user's requests on albums into repository records and queued jobs. The two single-job
 * calls and the batch call share one path: take the album's lock, read the album afresh, check
 * that the work may start, queue it, then write the job id back. That write comes last because the
 * id exists only once the job is queued, so a failed write is logged and the caller still gets the
 * id. The remaining calls pass straight to the repository.
 */
#include "services/korvane/internal/service/album_service.h"

#include <utility>

#include "pkg/album/errors.h"
#include "pkg/queue/errors.h"
#include "services/korvane/internal/service/random.h"
#include "services/korvane/internal/jobs/payloads.h"

namespace korvane::service {

using album::Album;
using album::ShotStatus;

namespace {

// The first failing check decides the message, so an input with nothing filled in is told only
// about the name. The 20 in the last message is plain text and has to change together with
// album::kMaxShots. Labels and directions of the shots are not looked at.
Error CheckNewAlbum(const AlbumService::CreateInput& input) {
  if (input.name.empty()) return errors::New("album name is required");
  if (input.subject_desc.empty()) return errors::New("subject description is required");
  if (input.shots.empty()) return errors::New("at least one shot is required");
  if (input.shots.size() > album::kMaxShots) return errors::New("maximum 20 shots per album");
  return Error();
}

}  // namespace

// The repository and the producer are used without a null check, so both must be set; only the job
// reader may be null.
AlbumService::AlbumService(std::shared_ptr<port::AlbumRepository> repo, std::shared_ptr<queue::Producer> producer,
                           const logging::Logger& logger, std::shared_ptr<const queue::JobReader> jobs)
    : repo_(std::move(repo)),
      producer_(std::move(producer)),
      logger_(logger.WithComponent("AlbumService")),
      jobs_(std::move(jobs)) {}

// An id hashes to the same one of the 32 mutexes each time. Two albums can share a mutex, which
// only makes one wait for the other, but a method must not hold two of these locks at once: both
// ids could map to the same non-recursive mutex.
std::mutex& AlbumService::AlbumLock(std::string_view id) const {
  return album_locks_[std::hash<std::string_view>{}(id) % album_locks_.size()];
}

// Without a job reader a non-empty id counts as unfinished, the cautious answer for shots;
// GenerateAnchor therefore tests jobs_ before it asks.
Result<bool> AlbumService::Unfinished(const Context& ctx, const std::string& job_id) const {
  if (job_id.empty()) return false;
  if (!jobs_) return true;
  Result<queue::Job> job = jobs_->GetJob(ctx, job_id);
  if (!job) {
    // A job the queue has forgotten cannot be running. Any other read error leaves the state
    // unknown, and the caller then stops instead of queueing a second job.
    if (errors::Is(job.error(), queue::ErrJobNotFound)) return false;
    return Fail(errors::Wrap("read job: {}", job.error()));
  }
  return job->status == queue::JobStatus::kPending || job->status == queue::JobStatus::kRunning;
}

Result<Album> AlbumService::Create(const Context& ctx, std::string_view user_id, CreateInput input) const {
  // The check has to come before the fields of the input are moved out below.
  if (Error err = CheckNewAlbum(input)) return Fail(err);
  Album album{.id = "alb_" + GenerateID(),
              .user_id = std::string(user_id),
              .name = std::move(input.name),
              .subject_desc = std::move(input.subject_desc)};
  album.shots.reserve(input.shots.size());
  for (size_t i = 0; i < input.shots.size(); ++i) {
    // The index is the position in the input, so the third shot gets 2. GenerateShot relies on
    // this when it finds a shot by position.
    album.shots.push_back({.index = static_cast<int>(i),
                           .label = std::move(input.shots[i].label),
                           .direction = std::move(input.shots[i].direction)});
  }
  if (Error err = repo_->Create(ctx, album)) return Fail(errors::Wrap("create album: {}", err));
  logger_.InfoContext(ctx, "album created",
                      {{"album_id", album.id}, {"user_id", album.user_id}, {"shots", album.shots.size()}});
  return album;
}

Result<Album> AlbumService::Get(const Context& ctx, std::string_view id, std::string_view user_id) const {
  return repo_->Get(ctx, id, user_id);
}

Result<std::vector<Album>> AlbumService::List(const Context& ctx, std::string_view user_id) const {
  return repo_->List(ctx, user_id);
}

Error AlbumService::Delete(const Context& ctx, std::string_view id, std::string_view user_id) const {
  return repo_->Delete(ctx, id, user_id);
}

Result<std::string> AlbumService::GenerateAnchor(const Context& ctx, std::string_view id,
                                                 std::string_view user_id) const {
  // Held until the return, so a second request for the album reads it only after this one has
  // tried to save its job id.
  std::lock_guard lock(AlbumLock(id));
  Result<Album> album = repo_->Get(ctx, id, user_id);
  if (!album) return Fail(errors::Wrap("album not found: {}", album.error()));
  // Without a queue that can tell, an anchor job is never taken as running.
  if (jobs_) {
    // An album that never had an anchor job has an empty id here, which counts as finished.
    Result<bool> running = Unfinished(ctx, album->anchor_job_id);
    if (!running) return Fail(running.error());
    if (*running) return Fail(album::ErrAnchorGenerating);
  }

  jobs::GenerateAnchorPayload job{.album_id = album->id, .user_id = album->user_id, .subject_desc = album->subject_desc};
  Result<std::string> job_id = jobs::Enqueue(*producer_, ctx, job);
  if (!job_id) return Fail(errors::Wrap("enqueue anchor job: {}", job_id.error()));

  if (Error err = repo_->UpdateAnchorJobID(ctx, album->id, album->user_id, *job_id)) {
    logger_.WarnContext(ctx, "failed to persist anchor job ID", {{"error", err}, {"album_id", album->id}});
  }
  logger_.InfoContext(ctx, "anchor generation enqueued", {{"album_id", album->id}, {"job_id", *job_id}});
  return job_id;
}

// Copies the anchor URL and the texts as they stand now; a later change to the album does not
// reach a payload already built.
jobs::GenerateShotPayload AlbumService::ShotJobOf(const Album& album, const album::Shot& shot) {
  return jobs::GenerateShotPayload{.album_id = album.id,
                        .user_id = album.user_id,
                        .shot_index = shot.index,
                        .anchor_url = album.anchor_url,
                        .subject_desc = album.subject_desc,
                        .direction = shot.direction};
}

void AlbumService::RecordShotJob(const Context& ctx, const Album& album, int64_t index,
                                 const std::string& job_id) const {
  if (Error err = repo_->UpdateShotJobID(ctx, album.id, album.user_id, index, job_id)) {
    logger_.WarnContext(ctx, "failed to persist shot job ID", {{"error", err}, {"shot_index", index}});
  }
}

Result<std::vector<std::string>> AlbumService::GenerateAllShots(const Context& ctx, std::string_view id,
                                                                std::string_view user_id) const {
  std::lock_guard lock(AlbumLock(id));
  Result<Album> album = repo_->Get(ctx, id, user_id);
  if (!album) return Fail(errors::Wrap("album not found: {}", album.error()));
  if (album->anchor_url.empty()) return Fail(album::ErrAnchorRequired);

  // Both lists grow in step: indexes[i] is the shot of jobs[i]. With shots pending, complete and
  // failed, indexes is {0, 2}, and the second id returned is recorded for shot 2.
  std::vector<int64_t> indexes;
  std::vector<queue::Job> jobs;
  for (const album::Shot& shot : album->shots) {
    // A shot marked generating is skipped without asking the queue about its job; GenerateShot
    // does ask.
    if (shot.status != ShotStatus::kPending && shot.status != ShotStatus::kFailed) continue;
    indexes.push_back(shot.index);
    jobs.push_back(jobs::MakeJob(ShotJobOf(*album, shot)));
  }
  std::vector<std::string> job_ids;
  if (!jobs.empty()) {
    Result<std::vector<std::string>> queued = producer_->EnqueueBatch(ctx, std::move(jobs));
    // A refusal goes back to the caller unwrapped, while another failure is logged and ends as an
    // empty list without an error.
    if (!queued && queue::IsRefusal(queued.error())) return Fail(queued.error());
    if (!queued) {
      logger_.ErrorContext(ctx, "failed to enqueue shots", {{"error", queued.error()}, {"album_id", album->id}});
    } else {
      job_ids = std::move(*queued);
    }
  }
  // After a failed batch job_ids is empty, so no shot changes its status.
  for (size_t i = 0; i < job_ids.size(); ++i) RecordShotJob(ctx, *album, indexes[i], job_ids[i]);
  logger_.InfoContext(ctx, "shots enqueued", {{"album_id", album->id}, {"count", job_ids.size()}});
  return job_ids;
}

Result<std::string> AlbumService::GenerateShot(const Context& ctx, std::string_view id, std::string_view user_id,
                                               int64_t index) const {
  std::lock_guard lock(AlbumLock(id));
  Result<Album> album = repo_->Get(ctx, id, user_id);
  if (!album) return Fail(errors::Wrap("album not found: {}", album.error()));
  if (album->anchor_url.empty()) return Fail(album::ErrAnchorRequired);
  // Checked as a signed number before the cast, since a negative index would turn into a huge
  // size_t. With 4 shots, 0 to 3 pass.
  if (index < 0 || index >= static_cast<int64_t>(album->shots.size())) {
    return Fail(album::ShotIndexOutOfRange(index));
  }
  const album::Shot& shot = album->shots[static_cast<size_t>(index)];
  // Only a generating shot is held back; a complete one is queued again and made anew. An empty
  // job id counts as running here because there is no job to ask about, although Unfinished would
  // answer false for it.
  if (shot.status == ShotStatus::kGenerating) {
    // A job that ended without recording its result (a worker that gave up)
    // leaves the shot free again.
    Result<bool> running = shot.job_id.empty() ? Result<bool>(true) : Unfinished(ctx, shot.job_id);
    if (!running) return Fail(running.error());
    if (*running) return Fail(album::ErrShotGenerating);
  }
  Result<std::string> job_id = jobs::Enqueue(*producer_, ctx, ShotJobOf(*album, shot));
  if (!job_id) return Fail(errors::Wrap("enqueue shot job: {}", job_id.error()));
  RecordShotJob(ctx, *album, index, *job_id);
  return job_id;
}

Error AlbumService::ResetShot(const Context& ctx, std::string_view id, std::string_view user_id,
                              int64_t index) const {
  return repo_->ResetShot(ctx, id, user_id, index);
}

}  // namespace korvane::service
