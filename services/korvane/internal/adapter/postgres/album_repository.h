// Albums in PostgreSQL (tables albums and album_shots), for database mode:
// the API instances read and change them, the workers record the album jobs'
// results in them. Every lookup names the owner; another user's album is
// absent.
#pragma once

#include <memory>

#include "pkg/database/pool.h"
#include "services/korvane/internal/domain/time.h"
#include "services/korvane/internal/port/album_repository.h"

namespace korvane::adapter::postgres {

class AlbumRepository final : public port::AlbumRepository {
 public:
  explicit AlbumRepository(std::shared_ptr<database::Pool> pool, domain::Clock clock = domain::SystemClock())
      : pool_(std::move(pool)), clock_(std::move(clock)) {}

  // The album and its shots in one transaction.
  Error Create(const Context& ctx, album::Album& album) override;
  Result<album::Album> Get(const Context& ctx, std::string_view id, std::string_view user_id) override;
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
  // Reads the shot under a row lock, lets `change` edit it, writes it back
  // and moves the album's updated_at, all in one transaction.
  template <class F>
  Error ChangeShot(const Context& ctx, std::string_view message, std::string_view id, std::string_view user_id,
                   int64_t index, F change);

  std::shared_ptr<database::Pool> pool_;
  domain::Clock clock_;
};

}  // namespace korvane::adapter::postgres
