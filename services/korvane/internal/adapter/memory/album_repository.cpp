/*
 * Keeps albums in a map guarded by a readers-writer lock and checks ownership on each access by
 * id. Get and List copy albums out under the shared lock; the changing methods take the exclusive
 * lock, look the album up with Find, edit it in place and stamp updated_at. The three shot methods
 * pass their edit to ChangeShot, which does the locking, lookup, index check and stamping for
 * them.
 */
#include "services/korvane/internal/adapter/memory/album_repository.h"

#include <algorithm>
#include <mutex>

#include "pkg/album/errors.h"

namespace korvane::adapter::memory {

using album::Album;
using album::Shot;
using album::ShotStatus;

// A missing id and another user's album both give null, so callers report either as not found. The
// pointer leads into albums_ and must not be used once the lock is released, as a Delete could
// then destroy the album.
Album* AlbumRepository::Find(std::string_view id, std::string_view user_id) {
  auto it = albums_.find(std::string(id));
  if (it == albums_.end() || it->second.user_id != user_id) return nullptr;
  return &it->second;
}

template <class F>
Error AlbumRepository::ChangeShot(std::string_view id, std::string_view user_id, int64_t index, F change) {
  std::unique_lock lock(mu_);
  Album* album = Find(id, user_id);
  if (album == nullptr) return album::AlbumNotFound(id);
  // Checked while still signed: -1 cast to size_t would become a huge index. With 3 shots, 0 to 2
  // pass.
  if (index < 0 || index >= static_cast<int64_t>(album->shots.size())) return album::ShotIndexOutOfRange(index);
  const domain::Time now = clock_();
  // `change` runs with mu_ held, so it must not call back into the repository; the mutex is not
  // recursive.
  change(album->shots[static_cast<size_t>(index)], now);
  album->updated_at = now;
  return Error();
}

Error AlbumRepository::Create(const Context&, Album& album) {
  // Overwrites whatever times the caller set, in the caller's own object too.
  album.created_at = album.updated_at = clock_();
  std::unique_lock lock(mu_);
  albums_[album.id] = album;
  return Error();
}

Result<Album> AlbumRepository::Get(const Context&, std::string_view id, std::string_view user_id) {
  std::shared_lock lock(mu_);
  auto it = albums_.find(std::string(id));
  if (it == albums_.end() || it->second.user_id != user_id) return Fail(album::AlbumNotFound(id));
  // The copy is made before the lock is released.
  return it->second;
}

Result<std::vector<Album>> AlbumRepository::List(const Context&, std::string_view user_id) {
  std::vector<Album> out;
  {
    std::shared_lock lock(mu_);
    for (const auto& [id, album] : albums_) {
      if (album.user_id == user_id) out.push_back(album);
    }
  }
  // Sorting works on copies, so the lock is already released. The id breaks ties because the map
  // has no stable order of its own.
  std::sort(out.begin(), out.end(), [](const Album& a, const Album& b) {
    if (a.created_at != b.created_at) return a.created_at > b.created_at;
    return a.id < b.id;
  });
  return out;
}

Error AlbumRepository::Delete(const Context&, std::string_view id, std::string_view user_id) {
  std::unique_lock lock(mu_);
  // The ownership check must precede the erase, which goes by id alone.
  if (Find(id, user_id) == nullptr) return album::AlbumNotFound(id);
  albums_.erase(std::string(id));
  return Error();
}

Error AlbumRepository::UpdateAnchor(const Context&, std::string_view id, std::string_view user_id,
                                    std::string_view anchor_url, std::string_view job_id) {
  std::unique_lock lock(mu_);
  Album* album = Find(id, user_id);
  if (album == nullptr) return album::AlbumNotFound(id);
  album->anchor_url = anchor_url;
  album->anchor_job_id = job_id;
  album->updated_at = clock_();
  return Error();
}

Error AlbumRepository::UpdateAnchorJobID(const Context&, std::string_view id, std::string_view user_id,
                                         std::string_view job_id) {
  std::unique_lock lock(mu_);
  Album* album = Find(id, user_id);
  if (album == nullptr) return album::AlbumNotFound(id);
  // anchor_url keeps its previous value while the new job is recorded.
  album->anchor_job_id = job_id;
  album->updated_at = clock_();
  return Error();
}

Error AlbumRepository::UpdateShot(const Context&, std::string_view id, std::string_view user_id, int64_t index,
                                  std::string_view job_id, std::string_view image_url, ShotStatus status,
                                  std::string_view error_text) {
  return ChangeShot(id, user_id, index, [&](Shot& shot, domain::Time now) {
    // An empty job id keeps the stored one, so a result can be reported without repeating it.
    if (!job_id.empty()) shot.job_id = job_id;
    shot.image_url = image_url;
    shot.status = status;
    shot.error = error_text;
    // Other statuses leave an earlier generated_at as it was.
    if (status == ShotStatus::kComplete) shot.generated_at = now;
  });
}

Error AlbumRepository::UpdateShotJobID(const Context&, std::string_view id, std::string_view user_id, int64_t index,
                                       std::string_view job_id) {
  return ChangeShot(id, user_id, index, [&](Shot& shot, domain::Time) {
    // An in-process job may finish before the service records that it was
    // queued; its result stands.
    const bool finished = shot.status == ShotStatus::kComplete || shot.status == ShotStatus::kFailed;
    // Only the shot is left alone; ChangeShot still stamps the album. A different job id goes on
    // and marks the shot as generating again.
    if (finished && shot.job_id == job_id) return;
    shot.job_id = job_id;
    shot.status = ShotStatus::kGenerating;
  });
}

Error AlbumRepository::ResetShot(const Context&, std::string_view id, std::string_view user_id, int64_t index) {
  return ChangeShot(id, user_id, index, [](Shot& shot, domain::Time) {
    shot.image_url.clear();
    shot.job_id.clear();
    shot.error.clear();
    shot.status = ShotStatus::kPending;
    shot.generated_at.reset();
  });
}

}  // namespace korvane::adapter::memory
