// Albums in process memory, in both modes: one map by id and one
// readers-writer lock. Albums go in and out as copies (shot lists included),
// and are lost when the process ends.
#pragma once

#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "services/korvane/internal/domain/time.h"
#include "services/korvane/internal/port/album_repository.h"

namespace korvane::adapter::memory {

class AlbumRepository final : public port::AlbumRepository {
 public:
  explicit AlbumRepository(domain::Clock clock = domain::SystemClock()) : clock_(std::move(clock)) {}

  // Replaces an album with the same id.
  Error Create(const Context& ctx, album::Album& album) override;
  Result<album::Album> Get(const Context& ctx, std::string_view id, std::string_view user_id) override;
  // Equal creation times keep id order.
  Result<std::vector<album::Album>> List(const Context& ctx, std::string_view user_id) override;
  Error Delete(const Context& ctx, std::string_view id, std::string_view user_id) override;
  Error UpdateAnchor(const Context& ctx, std::string_view id, std::string_view user_id, std::string_view anchor_url,
                     std::string_view job_id) override;
  Error UpdateAnchorJobID(const Context& ctx, std::string_view id, std::string_view user_id,
                          std::string_view job_id) override;
  Error UpdateShot(const Context& ctx, std::string_view id, std::string_view user_id, int64_t index,
                   std::string_view job_id, std::string_view image_url, album::ShotStatus status,
                   std::string_view error_text) override;
  Error UpdateShotJobID(const Context& ctx, std::string_view id, std::string_view user_id, int64_t index,
                        std::string_view job_id) override;
  Error ResetShot(const Context& ctx, std::string_view id, std::string_view user_id, int64_t index) override;

 private:
  // The caller's album under the write lock held by the caller, or null.
  album::Album* Find(std::string_view id, std::string_view user_id);
  // Applies `change` to one shot of the caller's album and stamps the album.
  template <class F>
  Error ChangeShot(std::string_view id, std::string_view user_id, int64_t index, F change);

  domain::Clock clock_;
  mutable std::shared_mutex mu_;
  std::unordered_map<std::string, album::Album> albums_;
};

}  // namespace korvane::adapter::memory
