// Media object records in PostgreSQL (table media_objects). Soft-deleted
// rows stay in the table and are invisible to every read; the unique path
// column admits only the first of two registrations of one file.
#pragma once

#include <memory>

#include "pkg/database/pool.h"
#include "services/korvane/internal/port/media_repository.h"

namespace korvane::adapter::postgres {

class MediaRepository final : public port::MediaRepository {
 public:
  explicit MediaRepository(std::shared_ptr<database::Pool> pool) : pool_(std::move(pool)) {}

  Error Create(const Context& ctx, const domain::MediaObject& object) override;
  Result<domain::MediaObject> Get(const Context& ctx, const domain::MediaObjectID& id) override;
  Result<domain::MediaObject> GetByPath(const Context& ctx, std::string_view path) override;
  Error HardDelete(const Context& ctx, const domain::MediaObjectID& id) override;
  // The content type prefix is matched literally and case-sensitively.
  Result<port::MediaPage> ListByUser(const Context& ctx, const domain::UserID& user,
                                     const port::ListMediaOptions& options) override;
  Error SoftDelete(const Context& ctx, const domain::MediaObjectID& id) override;

 private:
  Result<domain::MediaObject> GetWhere(const Context& ctx, std::string_view condition, std::string_view value,
                                       std::string_view message);

  std::shared_ptr<database::Pool> pool_;
};

}  // namespace korvane::adapter::postgres
