// Media object records in process memory, for standalone mode: one map by
// id, one index by path, one readers-writer lock. Records go in and out as
// copies.
#pragma once

#include <map>
#include <shared_mutex>
#include <string>
#include <unordered_map>

#include "services/korvane/internal/domain/time.h"
#include "services/korvane/internal/port/media_repository.h"

namespace korvane::adapter::memory {

class MediaRepository final : public port::MediaRepository {
 public:
  explicit MediaRepository(domain::Clock clock = domain::SystemClock()) : clock_(std::move(clock)) {}

  // Replaces a record with the same id and one with the same path.
  Error Create(const Context& ctx, const domain::MediaObject& object) override;
  Result<domain::MediaObject> Get(const Context& ctx, const domain::MediaObjectID& id) override;
  Result<domain::MediaObject> GetByPath(const Context& ctx, std::string_view path) override;
  Error HardDelete(const Context& ctx, const domain::MediaObjectID& id) override;
  // Content types are matched by plain, case-sensitive prefix; ties in
  // creation time keep id order.
  Result<port::MediaPage> ListByUser(const Context& ctx, const domain::UserID& user,
                                     const port::ListMediaOptions& options) override;
  // Stamps again (and succeeds) when the record was already deleted.
  Error SoftDelete(const Context& ctx, const domain::MediaObjectID& id) override;

 private:
  domain::Clock clock_;
  mutable std::shared_mutex mu_;
  std::map<domain::MediaObjectID, domain::MediaObject> objects_;
  std::unordered_map<std::string, domain::MediaObjectID> by_path_;
};

}  // namespace korvane::adapter::memory
